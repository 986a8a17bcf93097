// The tray companion SysTray.exe under Wine. Wine's notification area belongs to its desktop window, so
// the companion runs on a Wine desktop of its own (KESTRILON_WINE_XVFB, and the same desktop named for
// SysTray.exe). What Wine shows: the icon is there (the shell takes a change to it), the menu's entries
// start the assistant beside the companion with their word or turn the icon off for good (the test sends
// the commands the menu sends), a second companion ends at once, and closing its window, as the setup
// program does, takes the icon away. The menu's drawing and a real click are the desktop's, not tested.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <thread>

#include "app/commands.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "companion_window_win.h"
#include "support/saved_registry.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;

enum MenuEntry : uint32_t { kScan, kUkey, kQuicklink, kHelp, kStopShowing, kQuit };  // the menu, top down

fs::path BuiltProgram(const char* name) { return Platform::ModuleFileName().parent_path().parent_path() / "bin" / name; }

std::string Utf8(const fs::path& path) { return Platform::ToUtf8(path.u16string()); }

// A companion in a folder of the test's own, beside a recorder that stands for the assistant.
class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(BuiltProgram("SysTray.exe"), folder / "SysTray.exe");
    fs::copy_file(Platform::ModuleFileName().parent_path() / "tray_start_recorder.exe", folder / "kestrilon-assistant.exe");
    Platform::RegistryKey desktop;
    ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER, kDesktopKey, Platform::KEY_SET_VALUE, desktop),
              Platform::ERROR_SUCCESS);
    desktop.SetString(u"Desktop", u"kestrilon-windows");  // the desktop scripts/wine-run made for this test
  }
  void TearDown() override {
    if (void* window = CompanionWindow()) CloseCompanion(window);
    for (Platform::ChildProcess& child : children) child.WaitForExit();
    Platform::RegistryKey app;
    if (Platform::RegistryKey::Open(Platform::HKEY_CURRENT_USER, u"Software\\Wine\\AppDefaults", Platform::KEY_ALL_ACCESS,
                                    app) == Platform::ERROR_SUCCESS)
      app.DeleteTree(u"SysTray.exe");
  }

  Platform::ChildProcess& Start() {
    Platform::StartOptions options;
    options.environment = {"KESTRILON_RECORD_FILE=" + Utf8(folder / "started.txt")};
    children.emplace_back();
    EXPECT_TRUE(Platform::ChildProcess::Start({Utf8(folder / "SysTray.exe"), "kestrilon-assistant.exe", "103", "102", "199", "0"},
                                              options, &children.back()));
    return children.back();
  }
  static constexpr char16_t kDesktopKey[] = u"Software\\Wine\\AppDefaults\\SysTray.exe\\Explorer";
  TempMachine machine;  // the settings' and the Run key's keys the companion makes go with the test
  TempDir folder{"kestrilon-tray"};
  std::list<Platform::ChildProcess> children;  // a list: Start() hands out references that must stay valid
  SavedRegistryValue closeToTray{Platform::HKEY_CURRENT_USER, App::SettingsKeyPath(App::kSettingsSection), u"CloseToTray"};
  SavedRegistryValue run{Platform::HKEY_CURRENT_USER, App::kCompanionRunKey, App::kCompanionRunValue};
};

TEST_F(CompanionTest, ShowsItsIconOnceAndEndsWhenAskedToClose) {
  Platform::ChildProcess& companion = Start();
  void* window = WaitForCompanionWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(CompanionIconShown(window));
  // The assistant starts a companion at every exit: a second one leaves the first alone and ends.
  Platform::ChildProcess& second = Start();
  EXPECT_EQ(second.WaitForExit(), 0);
  EXPECT_EQ(CompanionWindow(), window);

  CloseCompanion(window);  // as the setup program asks it
  EXPECT_EQ(companion.WaitForExit(), 0);
  EXPECT_FALSE(CompanionIconShown(window));
  EXPECT_FALSE(fs::exists(folder / "started.txt"));
}

TEST_F(CompanionTest, AMenuEntryStartsTheAssistantWithItsWordAndTheCompanionEnds) {
  const struct {
    MenuEntry entry;
    const char* word;
  } cases[] = {{kScan, "scan"}, {kUkey, "ukey"}, {kQuicklink, "quicklink"}, {kHelp, "help"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    fs::remove(folder / "started.txt");
    Platform::ChildProcess& companion = Start();
    void* window = WaitForCompanionWindow();
    ASSERT_NE(window, nullptr);
    ChooseMenuEntry(window, c.entry);
    EXPECT_EQ(companion.WaitForExit(), 0);
    for (int i = 0; i < 100 && !fs::exists(folder / "started.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFileText(folder / "started.txt"), c.word);
  }
}

// "不再显示托盘图标": the assistant no longer starts the companion at its exit, nor Windows at sign-in.
TEST_F(CompanionTest, StopShowingTurnsCloseToTrayOnAndRemovesTheRunValue) {
  ASSERT_TRUE(App::WriteProfileInt(App::kSettingsSection, u"CloseToTray", 0));
  ASSERT_TRUE(App::UpdateCompanionAutostart(true, folder / "SysTray.exe", {"kestrilon-assistant.exe", "103", "102", "199", "0"}));
  Platform::RegistryKey runKey;
  std::u16string line;
  ASSERT_EQ(Platform::RegistryKey::Open(Platform::HKEY_CURRENT_USER, App::kCompanionRunKey, Platform::KEY_READ, runKey),
            Platform::ERROR_SUCCESS);
  ASSERT_EQ(runKey.GetString(App::kCompanionRunValue, line), Platform::ERROR_SUCCESS);
  // A command line Windows runs as it stands: the companion's path quoted (the folder has blanks in the
  // Program Files), then its arguments.
  EXPECT_EQ(line, u"\"" + (folder / "SysTray.exe").u16string() + u"\" kestrilon-assistant.exe 103 102 199 0");

  Platform::ChildProcess& companion = Start();
  void* window = WaitForCompanionWindow();
  ASSERT_NE(window, nullptr);
  ChooseMenuEntry(window, kStopShowing);
  EXPECT_EQ(companion.WaitForExit(), 0);
  EXPECT_EQ(App::GetProfileInt(App::kSettingsSection, u"CloseToTray", 0), 1);
  EXPECT_EQ(runKey.GetString(App::kCompanionRunValue, line), Platform::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(folder / "started.txt"));
}

// The installed copy is the one in the folder the setup program's Programs-list entry names: only its exit
// keeps the companion in the Run key.
TEST(InstalledCopy, IsTheFolderTheProgramsListNames) {
  SavedRegistryValue location{Platform::HKEY_LOCAL_MACHINE, App::kUninstallKey, u"InstallLocation"};
  Platform::RegistryKey entry;
  ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_LOCAL_MACHINE, App::kUninstallKey, Platform::KEY_SET_VALUE, entry),
            Platform::ERROR_SUCCESS);
  entry.SetString(u"InstallLocation", Platform::ModuleFileName().parent_path().u16string());
  EXPECT_TRUE(App::IsInstalledCopy());
  entry.SetString(u"InstallLocation", u"C:\\Program Files (x86)\\Kestrilon Assistant");
  EXPECT_FALSE(App::IsInstalledCopy());
  Platform::RegistryKey uninstall;
  if (Platform::RegistryKey::Open(Platform::HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                  Platform::KEY_ALL_ACCESS, uninstall) == Platform::ERROR_SUCCESS)
    uninstall.DeleteTree(u"Kestrilon Assistant");
  EXPECT_FALSE(App::IsInstalledCopy());
}

}  // namespace
}  // namespace Kestrilon::Testing
