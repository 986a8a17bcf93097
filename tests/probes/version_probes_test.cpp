// The OS and browser version probes on images of several Windows, and open_ie.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/status.h"
#include "platform/text/text.h"
#include "probes/probes.h"
#ifdef _WIN32
#include "support/restricted_registry_key.h"
#endif
#include "support/saved_registry.h"
#include "support/scoped_environment.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Probes {
namespace {

namespace fs = std::filesystem;
using namespace Platform;
using UI::ScriptValue;

std::u16string Answer(const ScriptValue& value) { return value.Kind() == UI::VT_BSTR ? value.AsString() : u"<empty>"; }

struct VersionCase {
  const char* profile;
  const char* edition;
  std::u16string osVersion;
  std::u16string sysversion;  // what get_version answers
  std::u16string ieVersion;
};

TEST(VersionProbes, AnswerPerProfileAndEdition) {
#ifdef _WIN32
  // The machine is the test run's own, whose Windows cannot be chosen. Wine's prefix reports 64-bit
  // Windows 7 SP1 with browser 11, but its kernel32.dll carries Windows 10's version block (10.0.18362):
  // the running system's numbers are the file's, so the name is Windows 10's (none) with Windows 7's
  // service pack.
  if (!Testing::RunningUnderWine()) GTEST_SKIP() << "the answers are known for Wine's prefix only";
  const VersionCase cases[] = {
      {"", "", u"Microsoft  SP1 (build 18362) 64位", u"Microsoft  SP1 (build 18362) 64位", u"11.0.9600.18376"},
  };
#else
  const VersionCase cases[] = {
      {"win7-x64", "", u"Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位",
       u"Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位", u"11.0.9600.19507"},
      {"winxp-x86", "", u"Microsoft Windows XP  专业版 SP3 (build 2600)", u"Microsoft Windows XP  专业版 SP3 (build 2600)",
       u"8.0.6001.18702"},
      // Windows 10 has no name in the tables: two blanks before the build; the product name decides.
      {"win10-x64", "", u"Microsoft  (build 19045) 64位", u"Windows 10", u"11.0.19041.1"},
      {"win7-x86", "", u"Microsoft Windows 7 专业版 SP1 (build 7601) 32位", u"Microsoft Windows 7 专业版 SP1 (build 7601) 32位",
       u"8.0.7601.17514"},
      {"win7-x86", "HomeBasic", u"Microsoft Windows 7 家庭普通版 SP1 (build 7601) 32位",
       u"Microsoft Windows 7 家庭普通版 SP1 (build 7601) 32位", u"8.0.7601.17514"},
      {"win7-x64", "enterprise", u"Microsoft Windows 7 企业版 SP1 (build 7601) 64位",
       u"Microsoft Windows 7 企业版 SP1 (build 7601) 64位", u"11.0.9600.19507"},
      {"win7-x64", "Starter", u"Microsoft Windows 7 初级版 SP1 (build 7601) 64位",
       u"Microsoft Windows 7 初级版 SP1 (build 7601) 64位", u"11.0.9600.19507"},
  };
#endif
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.edition);
    Testing::TempMachine machine(c.profile, c.edition);
    EXPECT_EQ(OsVersionString(), c.osVersion);
    EXPECT_EQ(Answer(GetVersionCommand(ScriptValue::String(u"sysversion"))), c.sysversion);
    EXPECT_EQ(Answer(GetVersionCommand(ScriptValue::String(u"ieversion"))), c.ieVersion);
  }
}

void SetProductName(uint32_t type, const std::u16string& name) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                              KEY_ALL_ACCESS, key),
            ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"ProductName", name, type), ERROR_SUCCESS);
}

TEST(VersionProbes, TheProductNameDecidesWindows10WhateverTheVersionNumbers) {
  Testing::TempMachine machine("win7-x86");
  const Testing::SavedRegistryValue productName(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                                u"ProductName");
  SetProductName(REG_SZ, u"Microsoft WINDOWS 10 Enterprise LTSC");
  EXPECT_TRUE(IsWindows10ProductName());
  EXPECT_EQ(Answer(GetVersionCommand(ScriptValue::String(u"sysversion"))), u"Windows 10");
  SetProductName(REG_EXPAND_SZ, u"Windows 10 Pro");  // the wrong kind of value does not count
  EXPECT_FALSE(IsWindows10ProductName());
  SetProductName(REG_SZ, u"Windows 10" + std::u16string(5000, u' '));  // does not fit the buffer
  EXPECT_FALSE(IsWindows10ProductName());
}

TEST(VersionProbes, BrowserVersionPrefersSvcVersionAndIsEmptyWithoutEither) {
  Testing::TempMachine machine("win10-x64");
  const std::u16string browserKey = u"SOFTWARE\\Microsoft\\Internet Explorer";
  const Testing::SavedRegistryValue svcVersion(HKEY_LOCAL_MACHINE, browserKey, u"svcVersion");
  const Testing::SavedRegistryValue version(HKEY_LOCAL_MACHINE, browserKey, u"Version");
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, browserKey, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
#ifdef _WIN32
  // The image's Windows 10 has these; the machine's own browser is given them.
  ASSERT_EQ(key.SetString(u"svcVersion", u"11.0.19041.1"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"Version", u"9.11.19041.0"), ERROR_SUCCESS);
#endif
  EXPECT_EQ(InternetExplorerVersion(), u"11.0.19041.1");  // svcVersion, not Version's 9.11.19041.0
#ifdef _WIN32
  {
    // A user may only read the browser's key: the probe asks for no more.
    const Testing::RestrictedRegistryKey readOnly(HKEY_LOCAL_MACHINE, browserKey, KEY_READ);
    ASSERT_TRUE(readOnly.Restricted());
    EXPECT_EQ(InternetExplorerVersion(), u"11.0.19041.1");
  }
#endif
  ASSERT_EQ(key.DeleteValue(u"svcVersion"), ERROR_SUCCESS);
  EXPECT_EQ(InternetExplorerVersion(), u"9.11.19041.0");
  ASSERT_EQ(key.DeleteValue(u"Version"), ERROR_SUCCESS);
  EXPECT_EQ(InternetExplorerVersion(), u"");
  EXPECT_EQ(Answer(GetVersionCommand(ScriptValue::String(u"ieversion"))), u"");
}

TEST(VersionProbes, OtherNamesAndKindsAnswerNothing) {
  Testing::TempMachine machine("win7-x64");
  for (const ScriptValue& name : {ScriptValue::String(u"IEVERSION"), ScriptValue::String(u"SysVersion"),
                                  ScriptValue::String(u""), ScriptValue::I4(1), ScriptValue()})
    EXPECT_EQ(GetVersionCommand(name).Kind(), UI::VT_EMPTY);
}

TEST(VersionProbes, WithoutKernel32TheOsStringIsError) {
  Testing::TempMachine machine("win7-x86");
#ifdef _WIN32
  // The system's own kernel32.dll stays: the program looks for it below %SystemRoot%, here a folder without.
  const Testing::TempDir windows("kestrilon-windows");
  const Testing::ScopedEnvironment environment{{"SystemRoot", windows.Path().string().c_str()}};
#else
  fs::remove(machine.DriveC("Windows/System32/kernel32.dll"));
#endif
  EXPECT_EQ(OsVersionString(), u"Error");
}

#ifdef _WIN32
// open_ie on Windows: %ProgramFiles% names a folder of the test's, whose Internet Explorer\iexplore.exe is
// a small program recording its arguments (browser_recorder_win.cpp).
class OpenIe : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(programs_ / "Internet Explorer");
    fs::copy_file(ModuleFileName().parent_path() / "browser_recorder.exe", programs_ / "Internet Explorer/iexplore.exe");
  }
  // What the browser got, after waiting up to `wait` for it to start.
  std::string Recorded(std::chrono::milliseconds wait) {
    for (auto end = std::chrono::steady_clock::now() + wait; !fs::exists(record_) && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Testing::ReadFileText(record_);
  }

  Testing::TempMachine machine_;
  const Testing::TempDir programs_{"kestrilon-program-files"};
  const fs::path record_ = programs_ / "Internet Explorer/record.txt";
  const Testing::ScopedEnvironment environment_{{"ProgramFiles", programs_.Path().string().c_str()}};
};

TEST_F(OpenIe, StartsTheBrowserAsTheSignedInUserWithTheAddressAsItsArgument) {
  KESTRILON_SKIP_UNDER_WINE("Wine's programs run elevated without a desktop shell, whose user the browser runs as");
  // Quotes, blanks and backslashes before a quote reach the browser as they were: one argument.
  const std::u16string address = u"https://bank.example/login?a=1&b=\"x y\"&c=\\\" 网银 & calc.exe";
  EXPECT_EQ(OpenIeCommand(ScriptValue::String(address)).Kind(), UI::VT_EMPTY);
  EXPECT_EQ(Recorded(std::chrono::seconds(5)), "[" + ToUtf8(address) + "]\n");

  fs::remove(record_);
  EXPECT_EQ(OpenIeCommand(ScriptValue::I4(5)).Kind(), UI::VT_EMPTY);  // not a string: nothing starts
  EXPECT_EQ(Recorded(std::chrono::milliseconds(300)), "");
}

TEST_F(OpenIe, ElevatedWithoutADesktopShellTheBrowserDoesNotStart) {
  if (FindSignedInUser() || !RunsAsRoot()) GTEST_SKIP() << "needs an elevated program without a desktop shell";
  OpenIeCommand(ScriptValue::String(u"https://bank.example/"));
  EXPECT_EQ(Recorded(std::chrono::milliseconds(300)), "");
}
#else
// open_ie: the image's iexplore.exe hands the address to $BROWSER, here a script that records its
// arguments and the user it runs as.
TEST(OpenIe, StartsTheBrowserAsTheSignedInUserWithTheAddressAsItsArgument) {
  Testing::TempMachine machine("win10-x64");
  Testing::TempDir records("kestrilon-open-ie");
  ::chmod(records.Path().c_str(), 0777);  // the signed-in user writes its record here
  const fs::path script = records / "browser.sh", record = records / "record.txt";
  Testing::WriteFileText(script, "#!/bin/sh\n{ id -u; for a in \"$@\"; do echo \"[$a]\"; done; } > " +
                                     record.string() + ".tmp && mv " + record.string() + ".tmp " + record.string() +
                                     "\n");
  ::chmod(script.c_str(), 0755);
  // The image lives in a private temporary folder: let the signed-in user reach its browser.
  for (fs::path p = machine.Root(); p != p.root_path() && p != fs::temp_directory_path(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  // App Paths naming another program changes nothing.
  RegistryKey appPaths;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE",
                              KEY_ALL_ACCESS, appPaths),
            ERROR_SUCCESS);
  ASSERT_EQ(appPaths.SetString(u"", u"C:\\Windows\\System32\\kernel32.dll"), ERROR_SUCCESS);

  // Running as root on behalf of an ordinary user (sudo), the browser runs as that user; otherwise as
  // the process's own user, whose desktop session is there.
  Testing::ScopedEnvironment environment{{"BROWSER", script.c_str()}};
  uid_t expectedUid = ::geteuid();
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    expectedUid = nobody->pw_uid;
    environment.Set("SUDO_UID", std::to_string(nobody->pw_uid).c_str());
  } else {
    environment.Set("DISPLAY", ":99");
  }
  const std::u16string address = u"https://bank.example/login?a=1&b=\"x y\";touch /tmp/kestrilon-never";
  EXPECT_EQ(OpenIeCommand(ScriptValue::String(address)).Kind(), UI::VT_EMPTY);
  for (int i = 0; i < 250 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Testing::ReadFileText(record),
            std::to_string(expectedUid) + "\n[https://bank.example/login?a=1&b=\"x y\";touch /tmp/kestrilon-never]\n");
  EXPECT_FALSE(fs::exists("/tmp/kestrilon-never"));

  fs::remove(record);
  EXPECT_EQ(OpenIeCommand(ScriptValue::I4(5)).Kind(), UI::VT_EMPTY);  // not a string: nothing starts
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(record));
}

TEST(OpenIe, AsRootWithoutASignedInUserTheBrowserDoesNotStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Testing::TempMachine machine("win10-x64");
  Testing::TempDir records("kestrilon-open-ie");
  const fs::path record = records / "record.txt";
  Testing::ScopedEnvironment environment;
  for (const char* name : {"SUDO_UID", "PKEXEC_UID", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
    environment.Set(name, nullptr);
  const fs::path recorder = records / "browser.sh";
  Testing::WriteFileText(recorder, "#!/bin/sh\necho started > " + record.string() + "\n");
  ::chmod(recorder.c_str(), 0755);
  environment.Set("BROWSER", recorder.c_str());
  OpenIeCommand(ScriptValue::String(u"https://bank.example/"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(record));
}

#endif

}  // namespace
}  // namespace Kestrilon::Probes
