/*
 * Runs the process-launching helpers against real POSIX child processes, mostly small `sh -c`
 * commands that prove they ran by writing a marker file under the test's temporary folder. The
 * `Launching` fixture adds or clears the environment variables that stand for a desktop session,
 * so each test can choose whether a signed-in user is available before calling `LaunchProcess`,
 * `LaunchProcessAndWaitForTree` or `ShellExecuteAndWait`. `Browser` builds on it with the App
 * Paths registry value and a replaceable launcher under `DriveC()`, which together decide what
 * `InternetExplorerPath` and `OpenInInternetExplorer` return.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "util/file_helpers.h"
#include "util_fixture.h"

namespace Kestrilon::Util {
namespace {

namespace fs = std::filesystem;
using namespace Platform;
using Testing::ReadFileText;
using Testing::WriteFileText;

// Polls 250 times at 20 ms, about five seconds in all. A file only counts once it is non-empty,
// because a shell redirect creates the file before the child writes anything into it.
bool WaitForFile(const fs::path& file) {
  for (int i = 0; i < 250; ++i) {
    if (fs::exists(file) && fs::file_size(file) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void WriteScript(const fs::path& file, const std::string& body) {
  WriteFileText(file, "#!/bin/sh\n" + body + "\n");
  // Mode 0755, so a child started as another user can still read and run the script.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

class Launching : public Testing::HelperTest {
 protected:
  // A desktop session for the signed-in user to come from: this process's own user.
  void WithOwnSession() {
    // As root, `SUDO_UID` 0 names root itself as the user being acted for; any other user gets an
    // X display instead.
    if (::geteuid() == 0) {
      environment_.Set("SUDO_UID", "0");
    } else {
      environment_.Set("DISPLAY", ":99");
    }
  }
  // Passes `nullptr` for every variable a session could be found from, so no user can be found.
  void WithoutSession() {
    for (const char* name : {"SUDO_UID", "PKEXEC_UID", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
      environment_.Set(name, nullptr);
  }
  std::u16string Quoted(const fs::path& p) { return u"\"" + W(p) + u"\""; }
};

TEST_F(Launching, WaitsForExitCodesOrReturnsAtOnce) {
  EXPECT_EQ(LaunchProcess(u"/bin/sh -c \"exit 5\"", true, false), 5);
  EXPECT_EQ(LaunchProcess(u"sh -c \"exit 0\"", true, false), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LaunchProcess(u"sh -c \"sleep 2\"", false, false), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(LaunchProcess(u"C:\\Program Files\\Bank\\missing.exe /S", true, false), -1);
  EXPECT_EQ(LaunchProcess(u"", true, false), -1);
}

TEST_F(Launching, CommandLineThatDoesNotFitIsNotRun) {
  const fs::path marker = temp_ / "ran";
  const std::u16string command = u"sh -c \"echo x > '" + W(marker) + u"'\" ";
  // Pads the command to exactly 519 characters: a 60-character command gets 459 `p`s. The padding
  // reaches `sh` only as `$0`, so the echo still runs. One more `p` makes 520, which is refused
  // before anything starts, so no marker appears.
  const std::u16string fits = command + std::u16string(519 - command.size(), u'p');  // 519 characters
  EXPECT_EQ(LaunchProcess(fits, true, false), 0);
  EXPECT_TRUE(fs::exists(marker));
  fs::remove(marker);
  EXPECT_EQ(LaunchProcess(fits + u"p", true, false), -1);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Launching, TreeWaitOutlastsAHandOver) {
  const fs::path marker = temp_ / "uninstalled";
  // The shell exits 0 at once, but its background subshell touches the marker 0.3 s later. The
  // marker exists on return only if the wait covered the whole tree and not just the direct child.
  EXPECT_EQ(LaunchProcessAndWaitForTree(u"sh -c \"(sleep 0.3; touch '" + W(marker) + u"') & exit 0\""), 0);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(LaunchProcessAndWaitForTree(u"kestrilon-no-such-uninstaller.exe"), -1);
}

TEST_F(Launching, AsSignedInUserNeedsADesktopSessionExceptOnXp) {
  const fs::path marker = temp_ / "started";
  const std::u16string command = u"sh -c \"echo x > '" + W(marker) + u"'\"";
  WithoutSession();
  // Asking for the signed-in user with no session fails with -1. The next line checks that it does
  // not fall back to a plain start.
  EXPECT_EQ(LaunchProcess(command, true, true), -1);
  EXPECT_FALSE(fs::exists(marker));  // never a plain start instead
  EXPECT_EQ(LaunchProcess(command, true, false), 0);
  fs::remove(marker);

  UseProfile("winxp-x86");  // no shell-token route on XP: the program's own rights
  EXPECT_EQ(LaunchProcess(command, true, true), 0);
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(Launching, RootStartsTheChildAsTheUserItActsFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string uid = std::to_string(nobody->pw_uid);
  environment_.Set("SUDO_UID", uid.c_str());
  // Lets `nobody` write its uid file into the temporary folder.
  fs::permissions(temp_.Path(), fs::perms::all);
  const fs::path out = temp_ / "uid";
  EXPECT_EQ(LaunchProcess(u"sh -c \"id -u > '" + W(out) + u"'\"", true, true), 0);
  // `id -u` prints the uid and a newline, so a match shows the child really ran as `nobody`.
  EXPECT_EQ(ReadFileText(out), uid + "\n");
}

class Browser : public Launching {
 protected:
  const std::u16string appPaths = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";
  fs::path Launcher() { return DriveC() / "Program Files" / "Internet Explorer" / "iexplore.exe"; }
  // The ASSERTs here leave only this helper on failure; the calling test goes on.
  void SetAppPath(const std::u16string& value) {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, appPaths, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"", value), ERROR_SUCCESS);
  }
};

TEST_F(Browser, PathFromAppPathsThenProgramFilesThenWhatWasRead) {
  ASSERT_TRUE(fs::exists(Launcher()));
  // With no App Paths key, the launcher in Program Files is found.
  EXPECT_EQ(InternetExplorerPath(), u"C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE");
  SetAppPath(u"D:\\Old\\IEXPLORE.EXE");
  // Even with an App Paths value set, the existing Program Files launcher wins; the registry value
  // is returned only after the launcher is removed.
  EXPECT_EQ(InternetExplorerPath(), u"C:\\Program Files\\Internet Explorer\\iexplore.exe");
  fs::remove(Launcher());
  EXPECT_EQ(InternetExplorerPath(), u"D:\\Old\\IEXPLORE.EXE");
  EXPECT_EQ(OpenInInternetExplorer(u"https://bank.example/"), E_FAIL);  // known but not there
  // A 300-character value is longer than the space it is read into, so nothing is returned.
  SetAppPath(u"C:\\" + std::u16string(300, u'x'));  // longer than the room for it: not read
  EXPECT_EQ(InternetExplorerPath(), u"");
  RegistryKey root;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"", KEY_ALL_ACCESS, root), ERROR_SUCCESS);
  ASSERT_EQ(root.DeleteTree(appPaths), ERROR_SUCCESS);
  EXPECT_EQ(InternetExplorerPath(), u"");
  EXPECT_EQ(OpenInInternetExplorer(u"https://bank.example/"), HResultFromWin32(ERROR_FILE_NOT_FOUND));
}

TEST_F(Browser, OpensTheAddressUnquotedAfterTheQuotedProgram) {
  const fs::path received = temp_ / "arguments";
  fs::permissions(temp_.Path(), fs::perms::all);
  // The script writes each argument it receives on its own line, which shows how the address was
  // split.
  WriteScript(Launcher(), "printf '%s\\n' \"$@\" > '" + received.string() + "'");
  WithOwnSession();
  EXPECT_EQ(OpenInInternetExplorer(u"https://bank.example/a b?c=d e"), S_OK);
  ASSERT_TRUE(WaitForFile(received));
  // The address's spaces split it into three arguments, so it was passed unquoted.
  EXPECT_EQ(ReadFileText(received), "https://bank.example/a\nb?c=d\ne\n");

  WithoutSession();
  EXPECT_EQ(OpenInInternetExplorer(u"https://bank.example/"), E_FAIL);
}

TEST_F(Browser, TheImagesLauncherHandsTheAddressToTheDesktopBrowser) {
  const fs::path received = temp_ / "browser-got";
  fs::permissions(temp_.Path(), fs::perms::all);
  WriteScript(temp_ / "browser", "printf '%s' \"$1\" > '" + received.string() + "'");
  environment_.Set("BROWSER", (temp_ / "browser").c_str());
  WithOwnSession();
  EXPECT_EQ(OpenInInternetExplorer(u"https://bank.example/login page"), S_OK);
  ASSERT_TRUE(WaitForFile(received));
  EXPECT_EQ(ReadFileText(received), "https://bank.example/login page");
}

}  // namespace
}  // namespace Kestrilon::Util

namespace Kestrilon::Util {
namespace {

// Opening a downloaded file through the shell: what the machine can run runs (after getting its
// execute bit), anything else fails as a file without an associated program does.
TEST_F(Launching, ShellExecuteRunsWhatTheMachineCanRun) {
  const fs::path folder = DriveC() / "Downloads";
  fs::create_directories(folder);
  const fs::path out = folder / "out.txt";
  WriteFileText(folder / "setup.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out.string() + "'\nexit 4\n");
  // Downloaded files lack the execute bit; running them must add it.
  fs::permissions(folder / "setup.sh", fs::perms::owner_read | fs::perms::owner_write);  // as downloaded
  fs::copy_file("/bin/true", folder / "tool.exe");
  fs::permissions(folder / "tool.exe", fs::perms::owner_read | fs::perms::owner_write);
  WriteFileText(folder / "readme.txt", "not a program");
  struct Case {
    std::u16string file;
    std::u16string parameters;
    int exitCode;
  } cases[] = {
      {u"\"C:\\Downloads\\setup.sh\"", u"/S \"two words\"", 4},
      {u"C:\\Downloads\\setup.sh", u"", 4},
      {u"\"C:\\Downloads\\tool.exe\"", u"", 0},
      {u"\"C:\\Downloads\\readme.txt\"", u"", -1},
      {u"\"C:\\Downloads\\missing.exe\"", u"", -1},
      {u"\"C:\\Downloads\"", u"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.file));
    EXPECT_EQ(ShellExecuteAndWait(c.file, c.parameters), c.exitCode);
  }
  // `printf '%s|'` with no arguments still prints one `|`. The last `setup.sh` run in the table
  // had no parameters, so the file holds just that.
  EXPECT_EQ(ReadFileText(out), "|");  // the second run had no parameters
  EXPECT_EQ(ShellExecuteAndWait(u"\"C:\\Downloads\\setup.sh\"", u"/S \"two words\""), 4);
  // The quoted parameter arrives as one argument, `two words`.
  EXPECT_EQ(ReadFileText(out), "/S|two words|");
}

// The wait has no limit of its own, but ends as soon as something else ends the installer.
TEST_F(Launching, ShellExecuteWaitEndsWhenTheProgramIsKilledFromOutside) {
  const fs::path pidFile = DriveC() / "pid";
  // `exec` makes `sleep` take over the shell's PID, so the PID written to the file is the process
  // being waited on.
  WriteScript(DriveC() / "hang.sh", "echo $$ > '" + pidFile.string() + "'\nexec sleep 600");
  std::thread killer([&] {
    ASSERT_TRUE(WaitForFile(pidFile));
    ::kill(std::stoi(ReadFileText(pidFile)), SIGKILL);
  });
  // A process killed by signal 9 is reported as 128 + 9 = 137.
  EXPECT_EQ(ShellExecuteAndWait(u"C:\\hang.sh", u""), 128 + SIGKILL);
  killer.join();
}

}  // namespace
}  // namespace Kestrilon::Util
