/*
 * Drives the load_settings and save_settings script commands through the BridgeTest fixture's
 * Call, then inspects what they stored. The stored values are read directly, either with
 * RegistryKey under the per-user settings key or with the profile helpers on kSettingsSection.
 * Those two views of the same store must agree. The tests cover which kind each script value is
 * stored as, how a stored value is read back in the default's kind, and how embedded nulls cut
 * names and texts. Off Windows, they also check that settings survive reopening the machine image
 * and that an ignored system address file is named in the log.
 */
#include <filesystem>
#include <sstream>
#include <string>

#include "bridge_fixture.h"
#include "config/config.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "support/malformed_utf8.h"
#include "support/scoped_environment.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "platform/machine/machine_image.h"
#endif

namespace Kestrilon::App {
namespace {

using namespace Platform;

// The per-user key the settings commands write under; tests open it directly beneath
// HKEY_CURRENT_USER to see exactly what a command left there.
constexpr char16_t kSettingsKey[] = u"Software\\Kestrilon\\kestrilon-assistant\\Settings";

TEST_F(BridgeTest, ReadingAMissingSettingGivesTheDefaultAndLeavesTheKeysBehind) {
  RegistryKey key;
  // Precondition: the whole Software\Kestrilon branch must be absent, so any Settings key found
  // afterwards can only have been made by the load_settings call.
  ASSERT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Kestrilon", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Call(u"load_settings", ScriptValue::String(u"Never"), ScriptValue::String(u"dflt")),
            ScriptValue::String(u"dflt"));
  ASSERT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, kSettingsKey, KEY_READ, key), ERROR_SUCCESS);
  // Seeded with 9 rather than 0, so a QueryInfo that succeeded without filling the counts fails
  // the zero checks instead of passing by accident.
  uint32_t subKeys = 9, values = 9;
  ASSERT_EQ(key.QueryInfo(&subKeys, &values), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
}

TEST_F(BridgeTest, SaveSettingsStoresTheKindsWindowsStores) {
  // An I4 becomes a REG_DWORD in two's complement, little-endian: -5 is 0xFFFFFFFB, stored as the
  // bytes FB FF FF FF.
  Call(u"save_settings", ScriptValue::String(u"Count"), ScriptValue::I4(-5));
  Call(u"save_settings", ScriptValue::String(u"ConfigUrl"), ScriptValue::String(u"https://bank.example/配置.xml"));
  // Booleans are stored as DWORDs: true as 0xFFFFFFFF (all bits set) and false as 0, as the
  // GetDword checks below expect.
  Call(u"save_settings", ScriptValue::String(u"IsFirstStart"), ScriptValue::Bool(true));
  Call(u"save_settings", ScriptValue::String(u"Off"), ScriptValue::Bool(false));
  // Saving never sends anything to the page; events is the fixture's record of page calls.
  EXPECT_TRUE(events.empty());

  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, kSettingsKey, KEY_READ, key), ERROR_SUCCESS);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(key.QueryValue(u"count", &type, data), ERROR_SUCCESS);  // names ignore letter case
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(data, (std::vector<uint8_t>{0xFB, 0xFF, 0xFF, 0xFF}));
  ASSERT_EQ(key.QueryValue(u"ConfigUrl", &type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(data, EncodeRegString(u"https://bank.example/配置.xml"));  // with its terminating null
  uint32_t flag = 0;
  ASSERT_EQ(key.GetDword(u"IsFirstStart", flag), ERROR_SUCCESS);
  EXPECT_EQ(flag, 0xFFFFFFFFu);
  ASSERT_EQ(key.GetDword(u"Off", flag), ERROR_SUCCESS);
  EXPECT_EQ(flag, 0u);
  // Reading the same value through the profile API under an all-capital name shows that the
  // profile view shares the registry storage and also ignores letter case.
  EXPECT_EQ(GetProfileString(kSettingsSection, u"CONFIGURL", u""), u"https://bank.example/配置.xml");
}

TEST_F(BridgeTest, LoadSettingsAnswersInTheDefaultsKind) {
  // Values are seeded through the profile API, not save_settings, so this test checks reading on
  // its own.
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, u"MinusOne", -1));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, u"Zero", 0));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, u"One", 1));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, u"Big", 0x00012345));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, u"High", 0x7FFF8000));
  ASSERT_TRUE(WriteProfileString(kSettingsSection, u"Text", u"文本"));
  // Wraps a name as the script string that load_settings takes as its first argument.
  const auto key = [](const char16_t* k) { return ScriptValue::String(k); };
  const struct {
    const char16_t* name;
    ScriptValue defaultValue, expected;
  } cases[] = {
      {u"One", ScriptValue::I4(7), ScriptValue::I4(1)},
      {u"Missing", ScriptValue::I4(7), ScriptValue::I4(7)},
      {u"Text", ScriptValue::String(u"d"), ScriptValue::String(u"文本")},
      {u"Missing", ScriptValue::String(u"d"), ScriptValue::String(u"d")},
      {u"One", ScriptValue::String(u"d"), ScriptValue::String(u"d")},  // an integer is no string
      {u"Text", ScriptValue::I4(3), ScriptValue::I4(3)},               // a string is no integer
      // A boolean reads the low 16 bits of the stored integer.
      {u"MinusOne", ScriptValue::Bool(false), ScriptValue::Bool(true)},
      {u"Zero", ScriptValue::Bool(true), ScriptValue::Bool(false)},
      {u"One", ScriptValue::Bool(false), ScriptValue::BoolRaw(1)},
      {u"Big", ScriptValue::Bool(false), ScriptValue::BoolRaw(0x2345)},
      {u"High", ScriptValue::Bool(false), ScriptValue::BoolRaw(static_cast<int16_t>(0x8000))},
      {u"Missing", ScriptValue::Bool(true), ScriptValue::Bool(true)},
      {u"Missing", ScriptValue::Bool(false), ScriptValue::Bool(false)},
      {u"Missing", ScriptValue::BoolRaw(5), ScriptValue::Bool(true)},  // any non-zero default is true
  };
  // The failure message prints the kind together with both the integer and the boolean reading,
  // because the boolean cases differ only in raw values. For example, "High" holds 0x7FFF8000,
  // whose low 16 bits 0x8000 read as the int16 -32768.
  for (const auto& c : cases) {
    const ScriptValue got = Call(u"load_settings", key(c.name), c.defaultValue);
    EXPECT_EQ(got, c.expected) << Platform::ToUtf8(c.name) << " got kind " << got.Kind() << " value " << got.AsI4()
                               << got.BoolValue();
  }
  EXPECT_TRUE(events.empty());
}

// The Windows calls behind the settings take null-terminated texts: a name or text ends at its first null.
TEST_F(BridgeTest, SettingsNamesAndTextsEndAtTheirFirstNull) {
  using namespace std::string_literals;
  // The s suffix makes std::u16string literals that keep their embedded nulls. Without it the text
  // would end at the first null before save_settings saw it, and the cut would not be tested.
  Call(u"save_settings", ScriptValue::String(u"Url\0ignored"s), ScriptValue::String(u"https://a\0b"s));
  Call(u"save_settings", ScriptValue::String(u"Count\0"s), ScriptValue::I4(4));
  EXPECT_EQ(GetProfileString(kSettingsSection, u"Url", u"-"), u"https://a");
  EXPECT_EQ(GetProfileInt(kSettingsSection, u"Count", 0), 4);
  // "url\0other" is cut to "url" and then matches "Url" regardless of case.
  EXPECT_EQ(Call(u"load_settings", ScriptValue::String(u"url\0other"s), ScriptValue::String(u"")),
            ScriptValue::String(u"https://a"));
  EXPECT_EQ(Call(u"load_settings", ScriptValue::String(u"Count\0x"s), ScriptValue::I4(0)), ScriptValue::I4(4));
  // The default is cut at its null too: "d\0e" comes back as "d".
  EXPECT_EQ(Call(u"load_settings", ScriptValue::String(u"Missing\0"s), ScriptValue::String(u"d\0e"s)),
            ScriptValue::String(u"d"));
  EXPECT_TRUE(events.empty());
}

TEST_F(BridgeTest, SettingsSurviveBetweenOpensOfTheImage) {
  KESTRILON_SKIP_ON_WINDOWS("no machine image to open again: the settings are in the system's own registry");
  Call(u"save_settings", ScriptValue::String(u"Kept"), ScriptValue::String(u"yes"));
#ifndef _WIN32
  // Reopening the image from the machine's root directory discards anything held in memory, so the
  // next read has to come from disk.
  MachineImage::UseDirectory(machine.Root());  // reopen from disk
#endif
  // The lower-case name still finds "Kept", because lookups ignore case.
  EXPECT_EQ(Call(u"load_settings", ScriptValue::String(u"kept"), ScriptValue::String(u"")), ScriptValue::String(u"yes"));
}

#ifndef _WIN32
// A system-wide address file that another user could have written is not used, and the log says why, its
// path's bytes shown as \xNN where they are not UTF-8.
TEST_F(BridgeTest, AnIgnoredSystemAddressFileIsNamedInTheLog) {
  Testing::TempDir root;
  std::string name = "etc";
  // The directory name joins every malformed UTF-8 sample with "-", so the path the log has to
  // show contains each kind of invalid byte sequence.
  for (const Testing::MalformedUtf8& c : Testing::kMalformedUtf8) name += std::string("-") + c.bytes;
  const std::filesystem::path etc = root.Path() / name;
  std::filesystem::create_directory(etc);
  Testing::WriteFileText(etc / "config-url", "https://elsewhere.example/phishing.xml\n");
  // Mode 0666 lets group and others write the file, which is the reason it is expected to be
  // ignored.
  std::filesystem::permissions(etc / "config-url", static_cast<std::filesystem::perms>(0666));
  Testing::ScopedEnvironment environment({{"KESTRILON_SYSTEM_CONFIG_DIR", etc.c_str()}});

  // Because the system file is refused, the configuration source falls back to the built-in
  // address.
  EXPECT_EQ(ConfigurationSource(), Config::BuiltInConfigUrl());
  std::string said;
  std::istringstream log(Testing::ReadFileText(LogFilePath()));
  // The last matching line is kept, so a reason logged by an earlier test cannot satisfy the
  // checks.
  for (std::string line; std::getline(log, line);)
    if (line.find("config-url is not used") != std::string::npos) said = line;
  ASSERT_FALSE(said.empty()) << "nothing in " << LogFilePath();
  // The logged line must be valid UTF-8 even though the path it names is not.
  EXPECT_TRUE(Platform::IsValidUtf8(said)) << said;
  EXPECT_NE(said.find("may be written by others (mode 0666)"), std::string::npos) << said;
  // Each sample's bytes must appear in their shown form, with every invalid byte written as \xNN.
  for (const Testing::MalformedUtf8& c : Testing::kMalformedUtf8)
    EXPECT_NE(said.find(c.shown), std::string::npos) << c.what << ": " << said;
}
#endif

}  // namespace
}  // namespace Kestrilon::App
