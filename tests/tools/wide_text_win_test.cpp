// The Windows programs read their command line and environment in UTF-16: a folder named 配置, given on
// the command line or in the environment, reaches them whole (read in the ANSI code page, each of its
// characters would become a question mark and the folder would not be found).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kSettingsKey = u"Software\\Kestrilon\\kestrilon-assistant\\Settings";
// The assistant's single-instance lock: a second copy stores its address and ends without a window.
constexpr const char* kSingleInstanceName = "D83F8931-F65A-4E06-84E9-2F685A35BDD7";

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path Program(const char* name) { return Platform::ModuleFileName().parent_path().parent_path() / "bin" / name; }

int RunToEnd(const std::vector<std::string>& argv, Platform::StartOptions options = {}) {
  Platform::ChildProcess child;
  int error = 0;
  if (!Platform::ChildProcess::Start(argv, options, &child, &error)) return -1000 - error;
  return child.WaitForExit();
}

std::optional<std::u16string> ConfigUrlSetting() {
  Platform::RegistryKey key;
  std::u16string value;
  if (Platform::RegistryKey::Open(Platform::HKEY_CURRENT_USER, kSettingsKey, Platform::KEY_READ, key) != 0 ||
      key.GetString(u"ConfigUrl", value) != 0)
    return std::nullopt;
  return value;
}

void SetConfigUrlSetting(const std::optional<std::u16string>& value) {
  Platform::RegistryKey key;
  ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER, kSettingsKey, Platform::KEY_ALL_ACCESS, key), 0);
  if (value)
    key.SetString(u"ConfigUrl", *value);
  else
    key.DeleteValue(u"ConfigUrl");
}

// A folder 配置 with a configuration document, and the user's ConfigUrl put back as it was afterwards
// (the machine takes away the settings' keys when the test made them).
class WideTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ConfigUrlSetting();
    fs::create_directories(folder_);
    WriteFileText(document_, R"(<?xml version="1.0" encoding="utf-8"?>
<checkitems version="7"><data name="help">https://bank.example/帮助</data></checkitems>)");
  }
  void TearDown() override { SetConfigUrlSetting(saved_); }

  TempMachine machine_;
  TempDir dir_;
  const fs::path folder_ = dir_.Path() / u"配置";
  const fs::path document_ = folder_ / u"银行.xml";
  std::optional<std::u16string> saved_;
};

TEST_F(WideTextTest, AssistantStoresTheAddressGivenOnItsCommandLine) {
  Platform::NamedMutex running;
  ASSERT_EQ(running.Create(kSingleInstanceName), Platform::ERROR_SUCCESS);
  const std::string program = Utf8(Program("kestrilon-assistant.exe"));
  EXPECT_EQ(RunToEnd({program, "--config-url", "https://银行.example/配置/银行.xml"}), 0);
  EXPECT_EQ(ConfigUrlSetting(), u"https://银行.example/配置/银行.xml");
  EXPECT_EQ(RunToEnd({program, "--config-url=http://bank.example/配置/另一个.xml"}), 0);
  EXPECT_EQ(ConfigUrlSetting(), u"http://bank.example/配置/另一个.xml");
  // Only a web address is taken: a file is refused and the address stays.
  EXPECT_EQ(RunToEnd({program, "--config-url", Utf8(document_)}), 2);
  EXPECT_EQ(ConfigUrlSetting(), u"http://bank.example/配置/另一个.xml");
  EXPECT_EQ(RunToEnd({program, "--config-url", ""}), 0);
  EXPECT_EQ(ConfigUrlSetting().value_or(u""), u"") << "an empty address leaves the user none";
}

// The system-wide address file in a folder the environment names, the key list read from and the report
// written to files the command line names: all in 配置.
TEST_F(WideTextTest, ShellFindsItsFilesThroughTheEnvironmentAndTheCommandLine) {
  SetConfigUrlSetting(std::nullopt);
  WriteFileText(folder_ / "config-url", "# the bank's document\n" + Utf8(document_) + "\n");
  WriteFileText(folder_ / u"密钥.json", R"([{"type": "FT", "name": "飞天", "keyid": "0x096E0713", "cspname": "x"}])");
  const fs::path report = folder_ / u"报告.json";
  Platform::StartOptions options;
  options.environment = {"KESTRILON_SYSTEM_CONFIG_DIR=" + Utf8(folder_)};
  const int code = RunToEnd({Utf8(Program("kestrilon-shell.exe")), "--keys", Utf8(folder_ / u"密钥.json"), "--report",
                        "--json", Utf8(report)},
                       options);
  EXPECT_TRUE(code == 0 || code == 1) << "exit code " << code << " (2: no report)";
  const nlohmann::json written = nlohmann::json::parse(ReadFileText(report), nullptr, false);
  ASSERT_TRUE(written.is_object()) << "no report in " << Utf8(report);
  EXPECT_EQ(written["made"], true) << written.dump();
  EXPECT_EQ(written["machine"]["configuration"]["url"], Utf8(document_)) << written.dump();
}

}  // namespace
}  // namespace Kestrilon::Testing
