// The version note of the program's own ELF binaries, the Linux counterpart of a PE version block.
//
// The build puts one note into every program: owner "Kestrilon", type 1, and as its descriptor the 13
// little-endian DWORDs of a VS_FIXEDFILEINFO. The reader walks the section headers of a little-endian
// ELF32 or ELF64 file and the notes of each SHT_NOTE section, checking every offset against the file.
#include "platform/pe/byte_source.h"
#include "platform/pe/pe.h"
#include "platform/pe/pe_format.h"

namespace Kestrilon::Platform {
namespace {

constexpr uint32_t kShtNote = 7;
constexpr uint32_t kNoteTypeVersion = 1;
constexpr char kNoteOwner[] = "Kestrilon";  // with its terminator: namesz 10
constexpr uint32_t kMaxSections = 4096;
// Notes looked at in one file, over all its note sections: a program has a handful, and a crafted file
// whose thousands of section headers all name one large area of notes is judged in bounded work.
constexpr uint32_t kMaxNotesWalked = 1u << 16;

bool U64(const ByteSource& source, uint64_t offset, uint64_t* value) {
  uint32_t low = 0, high = 0;
  if (!source.U32(offset, &low) || !source.U32(offset + 4, &high)) return false;
  *value = (uint64_t{high} << 32) | low;
  return true;
}

uint64_t Align4(uint64_t value) { return (value + 3) & ~uint64_t{3}; }

bool ReadNotes(const ByteSource& source, uint64_t offset, uint64_t size, uint32_t& notesLeft, FixedFileInfo* out) {
  const uint64_t end = offset + size;
  if (end < offset) return false;
  while (offset + 12 <= end) {
    if (notesLeft == 0) return false;
    --notesLeft;
    uint32_t nameSize = 0, descSize = 0, type = 0;
    if (!source.U32(offset, &nameSize) || !source.U32(offset + 4, &descSize) || !source.U32(offset + 8, &type))
      return false;
    const uint64_t name = offset + 12;
    const uint64_t desc = name + Align4(nameSize);
    const uint64_t next = desc + Align4(descSize);
    if (next > end) return false;
    char owner[sizeof kNoteOwner] = {};
    if (type == kNoteTypeVersion && nameSize == sizeof kNoteOwner && descSize == PeFormat::kFixedFileInfoSize &&
        source.Read(name, owner, sizeof owner) && std::memcmp(owner, kNoteOwner, sizeof owner) == 0) {
      uint32_t fields[13];
      for (uint32_t i = 0; i < 13; ++i)
        if (!source.U32(desc + 4 * i, &fields[i])) return false;
      if (fields[0] != VS_FFI_SIGNATURE) return false;
      if (out) {
        *out = FixedFileInfo{fields[0], fields[1], fields[2],  fields[3],  fields[4],  fields[5], fields[6],
                             fields[7], fields[8], fields[9], fields[10], fields[11], fields[12]};
      }
      return true;
    }
    offset = next;
  }
  return false;
}

}  // namespace

bool FindElfVersionNote(const ByteSource& source, FixedFileInfo* out) {
  uint8_t ident[16];
  if (!source.Read(0, ident, sizeof ident)) return false;
  if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') return false;
  const bool is64 = ident[4] == 2;
  if ((ident[4] != 1 && !is64) || ident[5] != 1) return false;  // little-endian ELF32 or ELF64 only
  uint64_t sectionTable = 0;
  uint16_t entrySize = 0, count = 0;
  if (is64) {
    if (!U64(source, 0x28, &sectionTable) || !source.U16(0x3A, &entrySize) || !source.U16(0x3C, &count)) return false;
    if (entrySize < 0x40) return false;
  } else {
    uint32_t table32 = 0;
    if (!source.U32(0x20, &table32) || !source.U16(0x2E, &entrySize) || !source.U16(0x30, &count)) return false;
    if (entrySize < 0x28) return false;
    sectionTable = table32;
  }
  if (count > kMaxSections) return false;
  uint32_t notesLeft = kMaxNotesWalked;
  for (uint32_t i = 0; i < count && notesLeft > 0; ++i) {
    const uint64_t header = sectionTable + uint64_t{i} * entrySize;
    uint32_t type = 0;
    if (!source.U32(header + 4, &type)) return false;
    if (type != kShtNote) continue;
    uint64_t offset = 0, size = 0;
    if (is64) {
      if (!U64(source, header + 0x18, &offset) || !U64(source, header + 0x20, &size)) return false;
    } else {
      uint32_t offset32 = 0, size32 = 0;
      if (!source.U32(header + 0x10, &offset32) || !source.U32(header + 0x14, &size32)) return false;
      offset = offset32;
      size = size32;
    }
    if (ReadNotes(source, offset, size, notesLeft, out)) return true;
  }
  return false;
}

}  // namespace Kestrilon::Platform
