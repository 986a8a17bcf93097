/*
 * Checks the PE version writer and the fixed-version-info readers, both on files and on raw bytes.
 * Files from WritePeWithVersion are read back field by field and their headers are checked for the
 * requested architecture. Copies that are cut short or have one word overwritten must make the
 * reader return false without touching its output. Version text parsing is tried on valid and
 * malformed strings. ELF files built in memory show that a version note is found behind many other
 * notes and that a file with thousands of note sections is rejected without rereading them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/pe/pe.h"
#include "support/systems.h"
#include "support/temp_dir.h"

namespace Kestrilon::Platform {
namespace {

using Testing::TempDir;

// An unreadable or missing file yields an empty vector, because the stream gives no characters.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian 32-bit value. The top byte is widened before its shift so it never lands
// in an int's sign bit. There is no bounds check, so at + 3 must lie inside b.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
// Writes v little-endian, lowest byte first, over four existing bytes.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes a PE with the given version into a temp folder that is removed on return, and gives back
// its bytes. The parse and the write are only checked with EXPECT, so a failure is reported and
// the function still returns.
std::vector<uint8_t> MakePe(bool pe64, const char* version = "6.1.7601.17514") {
  TempDir dir;
  auto info = ParseFixedFileInfo(version);
  EXPECT_TRUE(info.has_value());
  EXPECT_TRUE(WritePeWithVersion(dir / "x.dll", *info, pe64));
  return ReadBytes(dir / "x.dll");
}

TEST(PeVersion, WrittenFilesReadBackAllThirteenFields) {
  TempDir dir;
  for (bool pe64 : {false, true}) {
    FixedFileInfo info = MakeFixedFileInfo(10, 0, 19041, 3636, VFT_DLL);
    // The product and file versions are made to differ, so a reader that copies one into the other
    // would fail the comparison.
    info.dwProductVersionMS = 0x000B0000;  // product version differs from the file version
    info.dwFileFlags = 0x2;
    info.dwFileSubtype = 7;
    info.dwFileDateMS = 0x12345678;
    info.dwFileDateLS = 0x9ABCDEF0;
    // Not a system DLL's name: Wine's version reader answers for a loaded DLL of the same name.
    const auto file = dir / (pe64 ? "bank64.dll" : "bank32.dll");
    ASSERT_TRUE(WritePeWithVersion(file, info, pe64));
    FixedFileInfo read;
    ASSERT_TRUE(ReadFixedFileInfo(file, &read)) << "pe64=" << pe64;
    // Treats FixedFileInfo as 13 consecutive uint32_t fields starting at dwSignature and compares
    // them one by one.
    const uint32_t* a = &info.dwSignature;
    const uint32_t* b = &read.dwSignature;
    for (int i = 0; i < 13; ++i) EXPECT_EQ(a[i], b[i]) << "field " << i << " pe64=" << pe64;
    EXPECT_EQ(FileVersionText(read), "10.0.19041.3636");
    // A null output only asks whether a readable version exists.
    EXPECT_TRUE(ReadFixedFileInfo(file, nullptr));
  }
}

TEST(PeVersion, HeadersDescribeTheRequestedArchitecture) {
  const auto pe32 = MakePe(false);
  const auto pe64 = MakePe(true);
  // e_lfanew at 0x3C gives the offset of the PE signature. The COFF Machine field sits 4 bytes
  // past it (0x014C for i386, 0x8664 for AMD64), and the optional header magic sits 24 bytes past
  // it (0x10B for PE32, 0x20B for PE32+). The same offset is used for both files because they
  // share a layout.
  const uint32_t peOffset = U32At(pe32, 0x3C);
  EXPECT_EQ(pe32[peOffset + 4] | (pe32[peOffset + 5] << 8), 0x014C);
  EXPECT_EQ(pe64[peOffset + 4] | (pe64[peOffset + 5] << 8), 0x8664);
  EXPECT_EQ(pe32[peOffset + 24] | (pe32[peOffset + 25] << 8), 0x10B);
  EXPECT_EQ(pe64[peOffset + 24] | (pe64[peOffset + 25] << 8), 0x20B);
  // The 32-bit file's length is a whole number of 0x200-byte units.
  EXPECT_EQ(pe32.size() % 0x200, 0u);
}

TEST(PeVersion, VersionTextParsing) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"1.2.3.4", true},  {"65535.0.0.65535", true}, {"1.2.3", false},   {"1.2.3.4.5", false},
               {"1.2.3.65536", false}, {"a.b.c.d", false},   {"1..3.4", false},  {"", false},
               {"1.2.3.4 ", false}, {"-1.2.3.4", false}};
  for (const auto& c : cases) {
    auto info = ParseFixedFileInfo(c.text);
    EXPECT_EQ(info.has_value(), c.valid) << c.text;
    if (info) {
      EXPECT_EQ(FileVersionText(*info), c.text);
    }
  }
}

TEST(PeVersion, EveryTruncationBeforeTheVersionBlockEndsGivesFalse) {
  for (bool pe64 : {false, true}) {
    const auto full = MakePe(pe64);
    // Resource section starts at 0x200; its tree and the 92-byte block end at 0x200 + 180.
    const size_t needed = 0x200 + 180;
    FixedFileInfo untouched = MakeFixedFileInfo(9, 9, 9, 9);
    // Every length from 0 up to needed - 1 must fail and leave out exactly as it was, which is
    // checked through the high file-version word of 9.9.9.9. At exactly needed bytes the read
    // succeeds.
    for (size_t length = 0; length < needed; ++length) {
      FixedFileInfo out = untouched;
      ASSERT_FALSE(ReadFixedFileInfoFromBytes(full.data(), length, &out)) << length;
      ASSERT_EQ(out.dwFileVersionMS, untouched.dwFileVersionMS);
    }
    EXPECT_TRUE(ReadFixedFileInfoFromBytes(full.data(), needed, nullptr));
  }
}

TEST(PeVersion, DamagedHeadersAndOffsetsGiveFalse) {
  const auto good = MakePe(false);
  // Standard PE32 offsets follow from here. The optional header starts 24 bytes after the
  // signature (4 for the signature, 20 for the file header), and the first section header follows
  // the 224-byte optional header. NumberOfRvaAndSizes sits at 92, and the resource entry is the
  // third data directory, at 96 + 16.
  const uint32_t pe = U32At(good, 0x3C);
  const size_t optional = pe + 24;
  const size_t section = optional + 224;
  const size_t resourceDir = optional + 96 + 16;
  struct Write {
    size_t at;
    uint32_t value;
  };
  struct Damage {
    const char* what;
    std::vector<Write> writes;
  } damages[] = {
      {"dos magic", {{0, 0x00005A4E}}},
      {"e_lfanew past the end", {{0x3C, 0x7FFFFFF0}}},
      {"e_lfanew huge", {{0x3C, 0xFFFFFFFF}}},
      {"pe signature", {{pe, 0x00004551}}},
      {"optional magic", {{optional, 0x0000010C}}},
      {"no resource directory slot", {{optional + 92, 2}}},
      {"resource rva outside every section", {{resourceDir, 0x00050000}}},
      {"resource rva zero", {{resourceDir, 0}}},
      {"section raw offset past the end", {{section + 20, 0x7FFFFFFF}}},
      {"section count huge, no section matches", {{section + 12, 0x00900000}, {pe + 4, 0xFFFF014C}}},
      {"entry count huge, first entry not RT_VERSION", {{0x200 + 12, 0xFFFF0000}, {0x200 + 16, 17}}},
      {"type id not RT_VERSION", {{0x200 + 16, 17}}},
      {"type entry is not a directory", {{0x200 + 20, 24}}},
      {"data entry rva wild", {{0x200 + 72, 0xFFFFFFF0}}},
      {"data entry size too small", {{0x200 + 76, 91}}},
      {"version block length too small", {{0x200 + 88, 0x0034005B}}},
      {"version key", {{0x200 + 94, 0x00530057}}},
      {"fixed block signature", {{0x200 + 88 + 40, 0xFEEF04BE}}},
  };
  // Each case starts from a fresh copy of the good file, so the damages never pile up; each one
  // alone must give false.
  for (const auto& d : damages) {
    auto bytes = good;
    for (const Write& w : d.writes) PutU32(bytes, w.at, w.value);
    EXPECT_FALSE(ReadFixedFileInfoFromBytes(bytes.data(), bytes.size(), nullptr)) << d.what;
  }
  // A raw size larger than the file is harmless while the version block itself lies inside the file.
  auto generous = good;
  // Raises the section's raw size to 0xFFFFFFFF, so the reader must bound its reads by the file
  // and not by this header field.
  PutU32(generous, section + 16, 0xFFFFFFFF);
  EXPECT_TRUE(ReadFixedFileInfoFromBytes(generous.data(), generous.size(), nullptr));
  EXPECT_TRUE(ReadFixedFileInfoFromBytes(good.data(), good.size(), nullptr));
}

TEST(PeVersion, NonPeInputsGiveFalse) {
  TempDir dir;
  // A file that starts "MZ" but holds no headers, an empty file, a missing file, a directory and a
  // null zero-length buffer all give false.
  Testing::WriteFileText(dir / "text.exe", "MZ but nothing else follows here");
  Testing::WriteFileText(dir / "empty.exe", "");
  EXPECT_FALSE(ReadFixedFileInfo(dir / "text.exe", nullptr));
  EXPECT_FALSE(ReadFixedFileInfo(dir / "empty.exe", nullptr));
  EXPECT_FALSE(ReadFixedFileInfo(dir / "missing.exe", nullptr));
  EXPECT_FALSE(ReadFixedFileInfo(dir.Path(), nullptr));
  EXPECT_FALSE(ReadFixedFileInfoFromBytes(nullptr, 0, nullptr));
}

// A little-endian ELF64 file whose `sections` section headers are all notes over one area of `junk`
// empty notes, followed (when `withVersion`) by the program's version note.
std::vector<uint8_t> ElfWithNoteSections(uint16_t sections, size_t junk, bool withVersion) {
  // The 0x40-byte ELF header is followed by one 0x40-byte header per section. The note area starts
  // right after those headers, at 0x40 + 4096 × 0x40 = 0x40040 when sections is 4096.
  std::vector<uint8_t> file(0x40 + size_t{sections} * 0x40, 0);
  const auto put = [&file](size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), file.begin());
  put(0x28, 0x40, 8);      // section headers right after the file header
  put(0x3A, 0x40, 2);      // their size
  put(0x3C, sections, 2);  // their count
  const size_t notes = file.size();
  // An empty note is its 12-byte header alone, so the junk fills 12 × junk bytes, 60,000 for 5,000
  // notes.
  file.resize(notes + 12 * junk, 0);  // namesz 0, descsz 0, type 0
  if (withVersion) {
    const size_t note = file.size();
    // The version note is a 12-byte header, the 10-byte name padded to 12, and a 52-byte
    // descriptor holding the 13 words of a FixedFileInfo for 1.2.3.4.
    file.resize(note + 12 + 12 + 52, 0);
    put(note, 10, 4);   // "Kestrilon" and its terminator
    put(note + 4, 52, 4);
    put(note + 8, 1, 4);
    std::memcpy(&file[note + 12], "Kestrilon", 10);
    const FixedFileInfo info = MakeFixedFileInfo(1, 2, 3, 4);
    std::memcpy(&file[note + 24], &info, 52);
  }
  // Every section header points at the same area: it starts at notes and runs to the end of the
  // file. Many sections therefore share one run of notes.
  for (size_t i = 0; i < sections; ++i) {
    const size_t header = 0x40 + i * 0x40;
    put(header + 4, 7, 4);  // SHT_NOTE
    put(header + 0x18, notes, 8);
    put(header + 0x20, file.size() - notes, 8);
  }
  return file;
}

TEST(PeVersion, ElfNotesAreFoundAfterOthersAndACraftedFileIsJudgedInBoundedWork) {
  KESTRILON_SKIP_ON_WINDOWS("the version note is the Linux programs' own; Windows reads version resources");
  TempDir dir;
  const auto write = [&dir](const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return dir / name;
  };
  FixedFileInfo read;
  // The version note sits behind 5,000 empty notes and must still be found.
  ASSERT_TRUE(ReadFixedFileInfo(write("after-others", ElfWithNoteSections(1, 5000, true)), &read));
  EXPECT_EQ(FileVersionText(read), "1.2.3.4");
  // 4,096 sections over the same 5,000 notes: walking each section's notes again would read the file
  // some 60 million times; the notes looked at are bounded over the whole file.
  EXPECT_FALSE(ReadFixedFileInfo(write("crafted", ElfWithNoteSections(4096, 5000, false)), nullptr));
}

TEST(PeVersion, WriterReplacesAnExistingFileAndFailsInAMissingFolder) {
  TempDir dir;
  Testing::WriteFileText(dir / "k.dll", "old contents");
  // Writing over an existing file replaces its contents. Writing into a missing folder fails and
  // creates nothing, which is why the temp folder ends with only k.dll.
  ASSERT_TRUE(WritePeWithVersion(dir / "k.dll", MakeFixedFileInfo(5, 1, 2600, 5512), false));
  FixedFileInfo read;
  ASSERT_TRUE(ReadFixedFileInfo(dir / "k.dll", &read));
  EXPECT_EQ(FileVersionText(read), "5.1.2600.5512");
  EXPECT_FALSE(WritePeWithVersion(dir / "no" / "such" / "k.dll", read, false));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace
}  // namespace Kestrilon::Platform
