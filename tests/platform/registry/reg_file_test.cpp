// .reg files: what the registry editor exports imports to the same meaning and exports back byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/bytes/bytes.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

// Reads a fixture from the source tree named by KESTRILON_SOURCE_DIR, or relative to the working
// folder when that is not set. It returns the raw bytes, so encodings and line ends stay as
// stored.
std::vector<uint8_t> Fixture(const std::string& name) {
  const char* source = std::getenv("KESTRILON_SOURCE_DIR");
  std::string text = Testing::ReadFileText(std::filesystem::path(source ? source : ".") / "tests/platform/registry/fixtures" / name);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Records a parse failure with its message but returns the file either way, so callers go on with
// whatever was read.
RegFile Parse(std::string_view text) {
  RegFile file;
  std::string error;
  EXPECT_TRUE(ParseRegFile(reinterpret_cast<const uint8_t*>(text.data()), text.size(), file, &error)) << error;
  return file;
}

// Opens the key and reads one value; a failure at either step is recorded as a test failure.
std::vector<uint8_t> Query(RegistryRoot root, std::u16string_view path, std::u16string_view name, uint32_t* type) {
  RegistryKey key;
  std::vector<uint8_t> data;
  EXPECT_EQ(RegistryKey::Open(root, path, KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryValue(name, type, data), ERROR_SUCCESS) << std::string(name.begin(), name.end());
  return data;
}

TEST(RegFileTest, WindowsExportImportsAndExportsBackUnchanged) {
  Testing::TempMachine machine("win10-x64");
  std::vector<uint8_t> original = Fixture("exported_from_windows.reg");
  RegFile file;
  ASSERT_TRUE(ParseRegFile(original.data(), original.size(), file));
  // The exported fixture must read with no reported problems.
  EXPECT_TRUE(file.problems.empty());
  // Written through the 64-bit view of the registry, the same view the export below reads.
  ASSERT_EQ(ImportRegFile(file, KEY_WOW64_64KEY), ERROR_SUCCESS);

  uint32_t type = 0;
  // The default value has the empty name; its quotes and trailing backslash must come back
  // unescaped.
  EXPECT_EQ(Query(HKEY_CURRENT_USER, u"Software\\Bank", u"", &type), EncodeRegString(u"Online \"Banking\" C:\\Bank\\"));
  EXPECT_EQ(Query(HKEY_CURRENT_USER, u"Software\\Bank", u"Path", &type), EncodeRegString(u"%ProgramFiles%\\Bank"));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(Query(HKEY_CURRENT_USER, u"Software\\Bank", u"Sites", &type), EncodeRegMultiString({u"a.cn", u"b.cn"}));
  EXPECT_EQ(type, REG_MULTI_SZ);
  // Little-endian: the bytes 00 10 00 00 00 00 00 00 give 0x1000, that is 4096.
  EXPECT_EQ(Query(HKEY_CURRENT_USER, u"Software\\Bank", u"Size", &type), (std::vector<uint8_t>{0, 0x10, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_TRUE(Query(HKEY_CURRENT_USER, u"Software\\Bank", u"Marker", &type).empty());
  EXPECT_EQ(type, REG_NONE);
  // 0x30 is 48 bytes of binary data.
  EXPECT_EQ(Query(HKEY_CURRENT_USER, u"Software\\Bank", u"Blob", &type).size(), 0x30u);
  EXPECT_EQ(Query(HKEY_CURRENT_USER, u"Software\\Bank\\Sub", u"\u540d\u79f0", &type), EncodeRegString(u"\u4e2d\u6587"));

  RegFile exported;
  ASSERT_EQ(ExportRegFile(HKEY_CURRENT_USER, u"Software\\Bank", KEY_WOW64_64KEY, RegFileFormat::Version5, exported),
            ERROR_SUCCESS);
  if (!Testing::RunningUnderWine()) {  // Wine lists values by name, not in the order they were written
    // Byte for byte, including the header, the order of values and the line ends of the fixture.
    EXPECT_EQ(EncodeRegFile(exported), original);
  }
}

TEST(RegFileTest, Regedit4KeepsEightBitTextAndExportsBackUnchanged) {
  // A 32-bit machine, imported with no view flag.
  Testing::TempMachine machine("win7-x86");
  std::vector<uint8_t> original = Fixture("regedit4.reg");
  RegFile file;
  ASSERT_TRUE(ParseRegFile(original.data(), original.size(), file));
  EXPECT_EQ(file.format, RegFileFormat::Regedit4);
  ASSERT_EQ(ImportRegFile(file, 0), ERROR_SUCCESS);

  uint32_t type = 0;
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", u"Name", &type), EncodeRegString(u"\u4e2d\u56fd\u94f6\u884c"));
  // In REGEDIT4 the hex text kinds are 8-bit; the registry keeps them as UTF-16.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", u"Expand", &type), EncodeRegString(u"%SystemRoot%\\bank.exe"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", u"Multi", &type), EncodeRegMultiString({u"a", u"b"}));
  // 42 as a four-byte little-endian DWORD.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", u"Count", &type), (std::vector<uint8_t>{42, 0, 0, 0}));

  RegFile exported;
  ASSERT_EQ(ExportRegFile(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", 0, RegFileFormat::Regedit4, exported), ERROR_SUCCESS);
  if (!Testing::RunningUnderWine()) {  // Wine lists values by name, not in the order they were written
    EXPECT_EQ(EncodeRegFile(exported), original);
  }
}

TEST(RegFileTest, DeletionsCommentsAndUtf8) {
  Testing::TempMachine machine("win7-x86");
  // The first file starts with a UTF-8 byte order mark. It sets up the key, its child Gone\Deep
  // and two values for the second file to remove.
  ASSERT_EQ(ImportRegFile(Parse("\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
                                "[HKEY_CURRENT_USER\\Software\\Bank\\Gone\\Deep]\n"
                                "\"x\"=dword:1\n"
                                "[HKEY_CURRENT_USER\\Software\\Bank]\n"
                                "\"Keep\"=\"yes\"\n"
                                "\"Drop\"=\"no\"\n"),
                          0),
            ERROR_SUCCESS);
  // The second file has CRLF line ends, a comment, an empty line and a blank-only line, deletions
  // of a key and a value that never existed, and blanks around a name and '='. All of these must
  // be accepted without a reported problem.
  RegFile changes = Parse("Windows Registry Editor Version 5.00\r\n"
                          "; a comment, then blank lines\r\n"
                          "\r\n"
                          "  \r\n"
                          "[-HKEY_CURRENT_USER\\Software\\Bank\\Gone]\r\n"
                          "[-HKEY_CURRENT_USER\\Software\\Bank\\NeverWas]\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Bank]\r\n"
                          "\"Drop\"=-\r\n"
                          "\"NeverWas\"=-\r\n"
                          "  \"Spaced\" = \"value\"  \r\n");
  EXPECT_TRUE(changes.problems.empty());
  ASSERT_EQ(ImportRegFile(changes, 0), ERROR_SUCCESS);

  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Bank", KEY_READ, key), ERROR_SUCCESS);
  std::u16string text;
  EXPECT_EQ(key.GetString(u"Keep", text), ERROR_SUCCESS);
  // A value removed with "=-" reads as not found.
  EXPECT_EQ(key.GetString(u"Drop", text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.GetString(u"Spaced", text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"value");
  RegistryKey gone;
  // Deleting Gone also took its child Deep.
  EXPECT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Bank\\Gone", KEY_READ, gone), ERROR_FILE_NOT_FOUND);
}

TEST(RegFileTest, UnreadableLinesAreReportedAndSkipped) {
  const char* kBadLines[] = {
      "\"a\"=dword:123456789",   // more than 8 digits
      "\"a\"=dword:xyz",
      "\"a\"=hex:0g",
      "\"a\"=hex(zz):00",
      "\"a\"=\"unterminated",
      "\"a\"=unknown",
      "\"a\"",
      "[HKEY_NOWHERE\\Key]",
      "[HKEY_CURRENT_USER\\Key",
      "plain words",
  };
  // Each bad line is read on its own, between a good key line and a good value.
  for (const char* bad : kBadLines) {
    SCOPED_TRACE(bad);
    RegFile file = Parse(std::string("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\T]\n") + bad + "\n\"good\"=\"1\"\n");
    // The key line before the bad one is read in every case.
    ASSERT_FALSE(file.keys.empty());
    // A bad key line drops (and reports) the values after it, any other bad line only itself.
    bool badKey = bad[0] == '[';
    // A bad key line reports itself plus the "good" value, which then falls under no key. Any
    // other bad line reports only itself, and the good value stays in the first key.
    EXPECT_EQ(file.problems.size(), badKey ? 2u : 1u);
    EXPECT_EQ(file.keys[0].values.size(), badKey ? 0u : 1u);
  }
  RegFile file;
  std::string error;
  // Without the header line the text is refused as a whole, with an error message.
  const std::string notReg = "[HKEY_CURRENT_USER\\Software]\n";
  EXPECT_FALSE(ParseRegFile(reinterpret_cast<const uint8_t*>(notReg.data()), notReg.size(), file, &error));
  EXPECT_FALSE(error.empty());
  // No data at all also fails.
  EXPECT_FALSE(ParseRegFile(nullptr, 0, file, &error));
}

// The values of the file's first key as "name=type:hex" ("name=-" for a deletion), '|' between them.
std::string Describe(const RegFile& file) {
  std::string out;
  if (file.keys.empty()) return "no key";
  for (const RegFileValue& value : file.keys[0].values) {
    if (!out.empty()) out += '|';
    out += std::string(value.name.begin(), value.name.end()) + "=";
    // The type is the Windows number (1 text, 2 expandable text, 3 binary, 4 DWORD) and the data
    // is the stored bytes in hex. Text therefore shows as UTF-16LE with its null, so "x" becomes
    // 78000000.
    out += value.remove ? std::string("-") : std::to_string(value.type) + ":" + HexEncode(value.data.data(), value.data.size());
  }
  return out;
}

TEST(RegFileTest, ReadsValuesAsTheRegistryEditorDoes) {
  struct Case {
    const char* body;      // the lines after "[HKEY_CURRENT_USER\Software\T]"
    const char* values;    // what Describe gives
    size_t problems;
  };
  // A ';' outside quotes starts a comment, but not inside them. A DWORD is written big-endian in
  // the text and stored little-endian, so dword:02040608 gives 08060402. A backslash after a comma
  // carries hex data across blank and comment lines. A '#' line and the "qword:" form each count
  // as one reported problem.
  const Case cases[] = {
      {"\"v\"=\"x\";c", "v=1:78000000", 0},
      {"\"v\"=\"x;y\"  ; c", "v=1:78003b0079000000", 0},
      {"\"v\"=dword:02040608 ;c", "v=4:08060402", 0},
      {"\"v\"=dword:  00000008", "v=4:08000000", 0},
      {"\"v\"=dword:\t8;c", "v=4:08000000", 0},
      {"\"v\"=- ;c", "v=-", 0},
      {"\"v\"=-;c", "v=-", 0},
      {"\"v\"=hex:01,02,\\;c\n  03", "v=3:010203", 0},
      {"\"v\"=hex:01,02, \\ ; c\n  03", "v=3:010203", 0},
      {"\"v\"=hex:01,\\\n\n   \n  02,\\\n  03", "v=3:010203", 0},
      {"\"v\"=hex:01,\\\n; a comment line\n  02", "v=3:0102", 0},
      {"\"v\"=hex:01,02,;c", "v=3:0102", 0},
      {"\"v\"=hex(2):\\\n  41,00,00,00", "v=2:41000000", 0},
      {"\"v\"=hex:01,02,\\", "v=3:0102", 0},                          // the file ends inside the value
      {"\"v\"=hex:01,02\\\n\"w\"=\"x\"", "w=1:78000000", 1},       // no comma before the backslash
      {"\"v\"=hex:01,\\\n\"w\"=\"x\"", "v=3:01|w=1:78000000", 0},  // a value line ends the data
      {"# not a comment\n\"w\"=\"x\"", "w=1:78000000", 1},
      {"\"v\"=qword:1\n\"w\"=\"x\"", "w=1:78000000", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The header and the key are the same for every case; only the lines after them change.
    RegFile file = Parse(std::string("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\T]\n") + c.body);
    EXPECT_EQ(Describe(file), c.values);
    EXPECT_EQ(file.problems.size(), c.problems);
  }
  // Trailing backslashes are dropped from key names, and a comment may follow a key deletion.
  RegFile file = Parse("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Sub\\\\]\n[-HKEY_CURRENT_USER\\Software\\Gone\\] ;c\n");
  ASSERT_EQ(file.keys.size(), 2u);
  EXPECT_EQ(file.keys[0].name, u"HKEY_CURRENT_USER\\Software\\Sub");
  EXPECT_EQ(file.keys[1].name, u"HKEY_CURRENT_USER\\Software\\Gone");
  EXPECT_TRUE(file.keys[1].remove);
}

TEST(RegFileTest, TextThatIsNotPlainIsWrittenAsHex) {
  RegFile file;
  // Eight bytes of UTF-16 with a null unit in the middle: plain quoted text would lose the part
  // after it.
  RegFileValue embeddedNull{u"odd", false, REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}};
  // Two bytes are too few for the dword: form, which takes four.
  RegFileValue shortDword{u"short", false, REG_DWORD, {1, 2}};
  file.keys.push_back({u"HKEY_CURRENT_USER\\Software\\T", false, {embeddedNull, shortDword}});
  std::u16string text = FormatRegFile(file);
  // Written as hex with the type number in brackets, each line ending in CRLF.
  EXPECT_NE(text.find(u"\"odd\"=hex(1):61,00,00,00,62,00,00,00\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"\"short\"=hex(4):01,02\r\n"), std::u16string::npos);
  std::vector<uint8_t> bytes = EncodeRegFile(file);
  RegFile back;
  // Parsing the encoded bytes gives back the same data and type.
  ASSERT_TRUE(ParseRegFile(bytes.data(), bytes.size(), back));
  ASSERT_EQ(back.keys.size(), 1u);
  EXPECT_EQ(back.keys[0].values[0].data, embeddedNull.data);
  EXPECT_EQ(back.keys[0].values[1].type, REG_DWORD);
}

}  // namespace
}  // namespace Kestrilon::Platform
