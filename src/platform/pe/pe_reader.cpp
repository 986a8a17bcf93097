// Finds VS_FIXEDFILEINFO in a PE file: headers -> section table -> resource tree (type RT_VERSION,
// name 1 or the first, first language) -> VS_VERSIONINFO. Every read is checked against the source's
// size, so a truncated or hostile file gives false rather than an over-read.
#include <cstring>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/fd/fd.h"
#include "platform/pe/pe.h"
#include "platform/pe/byte_source.h"
#include "platform/pe/pe_format.h"

namespace Kestrilon::Platform {
namespace {

using namespace PeFormat;

// Only three fields of each section header are kept: VirtualAddress (the section's RVA),
// SizeOfRawData (its byte count in the file) and PointerToRawData (where those bytes start), which
// is all ReadRva needs to turn an RVA into a file offset.
struct Section {
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
};

// FindVersionBlock must run ReadHeaders before any RVA read, because ReadRva maps RVAs only
// through the sections_ that ReadHeaders fills; one PeImage serves a single lookup over a single
// source.
class PeImage {
 public:
  explicit PeImage(const ByteSource& source) : source_(source) {}

  // The resource tree has three levels (type, name, language); each FindEntry result is an offset
  // from the start of the resource section, and the next level uses it as its directory.
  bool FindVersionBlock(FixedFileInfo* out) {
    uint32_t resourceRva = 0;
    if (!ReadHeaders(&resourceRva)) return false;
    uint32_t typeEntry = 0;
    if (!FindEntry(resourceRva, 0, kRtVersion, /*wantDirectory=*/true, &typeEntry)) return false;
    uint32_t nameEntry = 0;
    // Name ID 1 is preferred; when there is no such entry, the first subdirectory entry is taken,
    // whatever its ID or string name.
    if (!FindEntry(resourceRva, typeEntry, 1, true, &nameEntry) &&
        !FindEntry(resourceRva, typeEntry, kAnyId, true, &nameEntry))
      return false;
    uint32_t dataEntry = 0;
    // At the language level the wanted entry is a leaf: its offset points at a data entry rather
    // than at another directory.
    if (!FindEntry(resourceRva, nameEntry, kAnyId, false, &dataEntry)) return false;

    // The data entry holds the version data's RVA at +0 and its size at +4; that RVA is absolute,
    // not relative to the resource section, so it goes straight to ParseVersionInfo.
    uint32_t dataRva = 0, dataSize = 0;
    if (!ReadAtRva(uint64_t{resourceRva} + dataEntry, 0, &dataRva) ||
        !ReadAtRva(uint64_t{resourceRva} + dataEntry, 4, &dataSize))
      return false;
    return ParseVersionInfo(dataRva, dataSize, out);
  }

 private:
  // Sentinel for FindEntry: match the first entry of the wanted kind, whatever its name or ID.
  static constexpr uint32_t kAnyId = 0xFFFFFFFFu;

  // Follows e_lfanew to the "PE" signature, then reads the COFF header, the optional header and
  // the section table; false when any read fails, a magic is wrong, or there is no resource
  // directory.
  bool ReadHeaders(uint32_t* resourceRva) {
    uint16_t magic = 0;
    uint32_t peOffset = 0, signature = 0;
    if (!source_.U16(0, &magic) || magic != kDosMagic) return false;
    if (!source_.U32(kDosLfanewOffset, &peOffset)) return false;
    if (!source_.U32(peOffset, &signature) || signature != kPeSignature) return false;
    const uint64_t coff = uint64_t{peOffset} + 4;
    uint16_t sectionCount = 0, optionalSize = 0, optionalMagic = 0;
    if (!source_.U16(coff + 2, &sectionCount) || !source_.U16(coff + 16, &optionalSize)) return false;
    const uint64_t optional = coff + kCoffHeaderSize;
    if (!source_.U16(optional, &optionalMagic)) return false;
    uint32_t rvaCountOffset = 0;
    // The optional-header magic picks the layout; the data-directory count sits at a different
    // offset in PE32 and PE32+ because fields before it differ in width.
    if (optionalMagic == kOptionalMagicPe32)
      rvaCountOffset = kRvaCountOffsetPe32;
    else if (optionalMagic == kOptionalMagicPe32Plus)
      rvaCountOffset = kRvaCountOffsetPe32Plus;
    else
      return false;
    // Data directories follow their count, 8 bytes each (RVA, size), so the resource entry lies at
    // index times 8 past the count.
    const uint32_t directoryOffset = rvaCountOffset + 4 + kResourceDirectoryIndex * 8;
    uint32_t rvaCount = 0;
    // The declared optional header must be large enough to hold the resource entry, and the
    // directory count must include it; otherwise that slot is not a real directory of the file.
    if (optionalSize < directoryOffset + 8) return false;
    if (!source_.U32(optional + rvaCountOffset, &rvaCount) || rvaCount <= kResourceDirectoryIndex) return false;
    uint32_t resourceSize = 0;
    if (!source_.U32(optional + directoryOffset, resourceRva) ||
        !source_.U32(optional + directoryOffset + 4, &resourceSize))
      return false;
    if (*resourceRva == 0 || resourceSize == 0) return false;

    // The section table follows the optional header at its declared size, not at the usual size
    // for the layout.
    const uint64_t table = optional + optionalSize;
    sections_.reserve(sectionCount);
    for (uint32_t i = 0; i < sectionCount; ++i) {
      const uint64_t header = table + uint64_t{i} * kSectionHeaderSize;
      Section section{};
      if (!source_.U32(header + 12, &section.virtualAddress) || !source_.U32(header + 16, &section.rawSize) ||
          !source_.U32(header + 20, &section.rawOffset))
        return false;
      sections_.push_back(section);
    }
    // With no sections no RVA can be mapped, so the file is rejected here.
    return !sections_.empty();
  }

  // Reads length bytes at an RVA; they must lie inside one section's raw data. The section of the last
  // read is tried first: the resource walk reads one section over and over, and a file may name
  // thousands of sections.
  bool ReadRva(uint64_t rva, void* out, size_t length) const {
    // The subtraction form avoids overflowing rva plus length; for example, VirtualAddress 0x1000,
    // rawSize 0x200, rva 0x11F0 and length 16 give inside 0x1F0, and 16 <= 0x200 - 0x1F0 holds.
    const auto holds = [&](const Section& section) {
      if (rva < section.virtualAddress) return false;
      const uint64_t inside = rva - section.virtualAddress;
      return inside <= section.rawSize && length <= section.rawSize - inside;
    };
    if (lastSection_ >= sections_.size() || !holds(sections_[lastSection_])) {
      size_t i = 0;
      while (i < sections_.size() && !holds(sections_[i])) ++i;
      // Only raw file bytes count; an RVA beyond SizeOfRawData is unreadable even when the
      // section's virtual size would cover it.
      if (i == sections_.size()) return false;
      lastSection_ = i;
    }
    const Section& section = sections_[lastSection_];
    return source_.Read(uint64_t{section.rawOffset} + (rva - section.virtualAddress), out, length);
  }
  bool ReadAtRva(uint64_t rva, uint32_t delta, uint32_t* value) const {
    uint8_t b[4];
    if (!ReadRva(rva + delta, b, sizeof b)) return false;
    *value = ReadLe32(b);
    return true;
  }

  // Looks in the resource directory at `directory` (an offset into the resource section) for the entry
  // with `id` (kAnyId: the first entry of the wanted kind) and gives the offset it points to.
  bool FindEntry(uint32_t resourceRva, uint32_t directory, uint32_t id, bool wantDirectory, uint32_t* target) {
    // The directory header gives the named-entry count at +12 and the ID-entry count at +14;
    // 8-byte entries follow it, named ones first.
    uint8_t header[kResourceDirectorySize];
    const uint64_t base = uint64_t{resourceRva} + directory;
    if (!ReadRva(base, header, sizeof header)) return false;
    const uint32_t named = ReadLe16(header + 12);
    const uint32_t ids = ReadLe16(header + 14);
    for (uint32_t i = 0; i < named + ids; ++i) {
      uint32_t name = 0, offset = 0;
      const uint64_t entry = base + kResourceDirectorySize + uint64_t{i} * kResourceEntrySize;
      if (!ReadAtRva(entry, 0, &name) || !ReadAtRva(entry, 4, &offset)) return false;
      // The high bit of the entry's offset marks a subdirectory; it is masked off before the
      // offset is returned.
      const bool isDirectory = (offset & kResourceSubdirectoryFlag) != 0;
      if (isDirectory != wantDirectory) continue;
      // A specific ID never matches a string-named entry (high bit of the name set), even if the
      // low bits equal it.
      if (id != kAnyId && ((name & kResourceNameIsStringFlag) || name != id)) continue;
      *target = offset & ~kResourceSubdirectoryFlag;
      return true;
    }
    return false;
  }

  bool ParseVersionInfo(uint32_t rva, uint32_t size, FixedFileInfo* out) const {
    // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO\0", padding to 4, the fixed block.
    static constexpr char16_t kKey[] = u"VS_VERSION_INFO";
    static constexpr uint32_t kKeyBytes = sizeof kKey;           // 32, terminator included
    // Three WORDs (6 bytes) plus the 32-byte key make 38, rounded up to the DWORD boundary 40.
    static constexpr uint32_t kValueOffset = (6 + kKeyBytes + 3) & ~3u;  // 40
    if (size < kValueOffset + kFixedFileInfoSize) return false;
    uint8_t block[kValueOffset + kFixedFileInfoSize];
    if (!ReadRva(rva, block, sizeof block)) return false;
    const uint32_t length = ReadLe16(block);
    const uint32_t valueLength = ReadLe16(block + 2);
    // wLength must cover the bytes read and stay within the data entry's size, and the value must
    // hold the whole 52-byte fixed block.
    if (length < sizeof block || length > size || valueLength < kFixedFileInfoSize) return false;
    if (FromUtf16LeBytes(block + 6, kKeyBytes) != std::u16string_view(kKey, kKeyBytes / 2)) return false;
    uint32_t fields[13];
    for (int i = 0; i < 13; ++i) fields[i] = ReadLe32(block + kValueOffset + 4 * i);
    if (fields[0] != VS_FFI_SIGNATURE) return false;
    // A null out lets a caller ask only whether a valid block exists.
    if (out) {
      *out = FixedFileInfo{fields[0], fields[1], fields[2],  fields[3],  fields[4],  fields[5], fields[6],
                           fields[7], fields[8], fields[9], fields[10], fields[11], fields[12]};
    }
    return true;
  }

  // Held by reference: the source must outlive this PeImage.
  const ByteSource& source_;
  std::vector<Section> sections_;
  // Mutable so the const read helpers can move the cache to the last section they hit.
  mutable size_t lastSection_ = 0;
};

}  // namespace

// The ELF note is tried whenever the PE walk fails, including for a well-formed PE that has no
// version block.
bool FindVersionInSource(const ByteSource& source, FixedFileInfo* out) {
  return PeImage(source).FindVersionBlock(out) || FindElfVersionNote(source, out);
}

bool ReadFixedFileInfoFromBytes(const uint8_t* data, size_t size, FixedFileInfo* out) {
  if (data == nullptr) return false;
  return FindVersionInSource(MemorySource(data, size), out);
}

}  // namespace Kestrilon::Platform
