// Writes the smallest PE file Windows' loader and version APIs accept: DOS header, PE headers, one
// ".rsrc" section holding a resource tree RT_VERSION / 1 / 0x0409 -> VS_VERSIONINFO.
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/fd/fd.h"
#include "platform/pe/pe.h"
#include "platform/pe/pe_format.h"

namespace Kestrilon::Platform {
namespace {

using namespace PeFormat;

// File alignment pads the headers and raw data to 0x200; section alignment rounds the image size
// to 0x1000.
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
// The PE headers start right after the 64-byte DOS header, with no DOS stub in between.
constexpr uint32_t kPeOffset = 0x40;
// The single section's RVA, which is also the base every RVA in the resource data is built on.
constexpr uint32_t kResourceRva = 0x1000;
constexpr uint16_t kLanguageEnglishUs = 0x0409;

// A little-endian writer at absolute offsets that grows zero-filled on demand, so fields can be
// written in any order and unwritten bytes stay zero.
class Bytes {
 public:
  void U8(size_t at, uint8_t v) { Grow(at + 1)[at] = v; }
  void U16(size_t at, uint16_t v) { WriteLe16(Grow(at + 2).data() + at, v); }
  void U32(size_t at, uint32_t v) { WriteLe32(Grow(at + 4).data() + at, v); }
  void U64(size_t at, uint64_t v) { WriteLe64(Grow(at + 8).data() + at, v); }
  void Text(size_t at, const char* text) {
    for (size_t i = 0; text[i]; ++i) U8(at + i, static_cast<uint8_t>(text[i]));
  }
  // Unlike Grow, this can also shrink; BuildPe uses it to pad the headers out to headersSize.
  void Resize(size_t size) { data_.resize(size, 0); }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  std::vector<uint8_t>& Grow(size_t size) {
    if (data_.size() < size) data_.resize(size, 0);
    return data_;
  }
  std::vector<uint8_t> data_;
};

constexpr uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The resource section's bytes, laid out for the section's RVA.
Bytes ResourceSection(const FixedFileInfo& info, uint32_t* versionSize) {
  Bytes r;
  // Each directory is a 16-byte header plus one 8-byte entry (24 bytes), hence the offsets 0, 24
  // and 48; the 16-byte data entry fills 72 to 88, and the version block starts at 88.
  constexpr uint32_t kTypeDir = 0, kNameDir = 24, kLanguageDir = 48, kDataEntry = 72, kVersion = 88;
  // Only the ID-entry count is set; every other field of the directory header stays zero.
  auto directory = [&](uint32_t at, uint32_t id, uint32_t target) {
    r.U16(at + 14, 1);  // one ID entry, no named ones
    r.U32(at + kResourceDirectorySize, id);
    r.U32(at + kResourceDirectorySize + 4, target);
  };
  // The type and name entries carry the subdirectory flag and the next directory's offset within
  // the section; the language entry points, unflagged, at the data entry.
  directory(kTypeDir, kRtVersion, kResourceSubdirectoryFlag | kNameDir);
  directory(kNameDir, 1, kResourceSubdirectoryFlag | kLanguageDir);
  directory(kLanguageDir, kLanguageEnglishUs, kDataEntry);

  // VS_VERSIONINFO with the fixed block and no children.
  constexpr char16_t kKey[] = u"VS_VERSION_INFO";
  constexpr uint32_t kValueOffset = 40;
  // 40 + 52 = 92 bytes; with no child blocks this is the whole wLength.
  const uint32_t length = kValueOffset + kFixedFileInfoSize;
  r.U16(kVersion, static_cast<uint16_t>(length));
  r.U16(kVersion + 2, static_cast<uint16_t>(kFixedFileInfoSize));
  r.U16(kVersion + 4, 0);  // binary value
  // Sixteen UTF-16 units, the terminator included, as the reader's key comparison expects.
  for (size_t i = 0; i < sizeof kKey / 2; ++i) r.U16(kVersion + 6 + 2 * i, kKey[i]);
  const uint32_t fields[13] = {info.dwSignature,        info.dwStrucVersion,    info.dwFileVersionMS,
                               info.dwFileVersionLS,    info.dwProductVersionMS, info.dwProductVersionLS,
                               info.dwFileFlagsMask,    info.dwFileFlags,       info.dwFileOS,
                               info.dwFileType,         info.dwFileSubtype,     info.dwFileDateMS,
                               info.dwFileDateLS};
  for (int i = 0; i < 13; ++i) r.U32(kVersion + kValueOffset + 4 * i, fields[i]);

  // The data entry holds an RVA, not a section offset: 0x1000 + 88 = 0x1058.
  r.U32(kDataEntry, kResourceRva + kVersion);
  r.U32(kDataEntry + 4, length);
  *versionSize = length;
  return r;
}

// The headers fill the first headersSize bytes and the resource section follows at exactly that
// file offset, padded to the file alignment.
std::vector<uint8_t> BuildPe(const FixedFileInfo& info, bool pe64) {
  uint32_t versionSize = 0;
  Bytes resources = ResourceSection(info, &versionSize);
  const uint32_t resourceSize = static_cast<uint32_t>(resources.Data().size());

  // These sizes fit the standard fields plus 16 data directories: 224 for PE32, 240 for PE32+.
  const uint16_t optionalSize = pe64 ? 240 : 224;
  const uint32_t coff = kPeOffset + 4;
  const uint32_t optional = coff + kCoffHeaderSize;
  const uint32_t sectionTable = optional + optionalSize;
  const uint32_t headersSize = AlignUp(sectionTable + kSectionHeaderSize, kFileAlignment);
  // For the 180-byte section, rawSize becomes 0x200 and imageSize becomes 0x1000 + 0x1000 =
  // 0x2000.
  const uint32_t rawSize = AlignUp(resourceSize, kFileAlignment);
  const uint32_t imageSize = kResourceRva + AlignUp(resourceSize, kSectionAlignment);

  Bytes pe;
  pe.U16(0, kDosMagic);
  pe.U32(kDosLfanewOffset, kPeOffset);
  pe.U32(kPeOffset, kPeSignature);

  // The file type alone decides the DLL characteristic and which default image base is written.
  const bool dll = info.dwFileType == VFT_DLL;
  uint16_t characteristics = 0x0002;               // IMAGE_FILE_EXECUTABLE_IMAGE
  characteristics |= pe64 ? 0x0020 : 0x0100;       // LARGE_ADDRESS_AWARE / 32BIT_MACHINE
  if (dll) characteristics |= 0x2000;              // IMAGE_FILE_DLL
  pe.U16(coff, pe64 ? 0x8664 : 0x014C);            // AMD64 / I386
  pe.U16(coff + 2, 1);                             // one section
  pe.U16(coff + 16, optionalSize);
  pe.U16(coff + 18, characteristics);

  pe.U16(optional, pe64 ? kOptionalMagicPe32Plus : kOptionalMagicPe32);
  pe.U8(optional + 2, 14);  // linker version
  pe.U32(optional + 8, rawSize);  // SizeOfInitializedData
  if (pe64) {
    // ImageBase is 8 bytes at +24 in PE32+, but 4 bytes at +28 in PE32, where +24 holds
    // BaseOfData.
    pe.U64(optional + 24, dll ? 0x180000000ull : 0x140000000ull);
  } else {
    pe.U32(optional + 28, dll ? 0x10000000u : 0x00400000u);
  }
  pe.U32(optional + 32, kSectionAlignment);
  pe.U32(optional + 36, kFileAlignment);
  pe.U16(optional + 40, 6);  // operating system version 6.0
  pe.U16(optional + 48, 6);  // subsystem version 6.0
  pe.U32(optional + 56, imageSize);
  pe.U32(optional + 60, headersSize);
  pe.U16(optional + 68, 2);       // IMAGE_SUBSYSTEM_WINDOWS_GUI
  pe.U16(optional + 70, 0x8140);  // TERMINAL_SERVER_AWARE | NX_COMPAT | DYNAMIC_BASE
  // The four stack and heap sizes are 8 bytes each in PE32+ and 4 bytes each in PE32.
  const uint32_t stackHeap = 72;  // SizeOfStackReserve in both layouts
  if (pe64) {
    pe.U64(optional + stackHeap, 0x100000);
    pe.U64(optional + stackHeap + 8, 0x1000);
    pe.U64(optional + stackHeap + 16, 0x100000);
    pe.U64(optional + stackHeap + 24, 0x1000);
  } else {
    pe.U32(optional + stackHeap, 0x100000);
    pe.U32(optional + stackHeap + 4, 0x1000);
    pe.U32(optional + stackHeap + 8, 0x100000);
    pe.U32(optional + stackHeap + 12, 0x1000);
  }
  const uint32_t rvaCountOffset = pe64 ? kRvaCountOffsetPe32Plus : kRvaCountOffsetPe32;
  // Sixteen directories are declared; only the resource entry is filled, and the others stay zero.
  pe.U32(optional + rvaCountOffset, 16);
  const uint32_t resourceDirectory = optional + rvaCountOffset + 4 + kResourceDirectoryIndex * 8;
  pe.U32(resourceDirectory, kResourceRva);
  pe.U32(resourceDirectory + 4, resourceSize);

  pe.Text(sectionTable, ".rsrc");
  // VirtualSize is the exact byte count; SizeOfRawData is the file-aligned one.
  pe.U32(sectionTable + 8, resourceSize);  // VirtualSize
  pe.U32(sectionTable + 12, kResourceRva);
  pe.U32(sectionTable + 16, rawSize);
  // PointerToRawData: the raw data starts right after the padded headers.
  pe.U32(sectionTable + 20, headersSize);
  pe.U32(sectionTable + 36, 0x40000040u);  // INITIALIZED_DATA | MEM_READ

  // Padding the headers to headersSize makes the appended resource bytes begin exactly at
  // PointerToRawData.
  pe.Resize(headersSize);
  std::vector<uint8_t> out = pe.Data();
  out.insert(out.end(), resources.Data().begin(), resources.Data().end());
  // Zero-fills the end of the resource section up to the file-aligned rawSize.
  out.resize(headersSize + rawSize, 0);
  return out;
}

}  // namespace

bool WritePeWithVersion(const std::filesystem::path& hostFile, const FixedFileInfo& info, bool pe64) {
  const std::vector<uint8_t> bytes = BuildPe(info, pe64);
  return WriteFileAtomically(hostFile, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace Kestrilon::Platform
