// Without HOME (and without the XDG folders) the shell's machine image and log live in the home folder
// the password database gives, in folders of this user's alone; a prepared folder of another user or a
// link there is never used. Run as root in a mount namespace of its own: the test's folder stands in
// for root's home, an empty one for /tmp, and the program's folder is read-only, so that the log goes
// to the user's state folder as for an installed program.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "shell_runner.h"
#include "support/systems.h"
#include "support/temp_dir.h"

#ifdef _WIN32
TEST(UserFoldersShellTest, ImageAndLogGoToTheUsersOwnFolders) {
  KESTRILON_SKIP_ON_WINDOWS("no machine image, password database or mount namespace: the folders are Windows' own");
}
#else
namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class UserFoldersShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "standing in for the home folder needs root";
    const passwd* root = ::getpwuid(0);
    ASSERT_TRUE(root && root->pw_dir && *root->pw_dir == '/');
    passwdHome_ = root->pw_dir;
    fs::create_directories(home_ / "program");
    fs::create_directories(temp_ / "empty-tmp");
    fs::copy_file(BuiltShell(), home_ / "program" / "kestrilon-shell");
  }

  // The shell without HOME or XDG folders: the answer of load_settings after a save, and standard error.
  ShellRun RunWithoutHome() const {
    const std::string program = (passwdHome_ / "program").string();
    const std::string script =
        "/usr/bin/mount --bind '" + home_.string() + "' '" + passwdHome_.string() + "' || exit 99\n"
        "/usr/bin/mount --bind '" + program + "' '" + program + "' && /usr/bin/mount -o remount,bind,ro '" +
        program + "' || exit 99\n"
        "/usr/bin/mount --bind '" + (temp_ / "empty-tmp").string() + "' /tmp || exit 99\n"
        "cd / && exec /usr/bin/env -u HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR "
        "-u KESTRILON_MACHINE '" + program + "/kestrilon-shell'\n";
    return RunShell("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script},
                    "[\"set_Log\", \"hello\"]\n[\"save_settings\", \"Probe\", 7]\n[\"load_settings\", \"Probe\", 0]\n");
  }

  TempDir temp_{"kestrilon-no-home"};
  fs::path home_ = temp_ / "home";
  fs::path passwdHome_;
};

TEST_F(UserFoldersShellTest, ImageAndLogGoToTheHomeFolderOfThePasswordDatabase) {
  const ShellRun run = RunWithoutHome();
  if (run.status == 99) GTEST_SKIP() << "no mount namespace of its own here: " << run.errors;
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), R"({"result":7,"kind":"VT_I4"})") << run.errors;
  EXPECT_TRUE(fs::is_directory(home_ / ".local" / "share" / "kestrilon" / "machine"));
  EXPECT_EQ(ModeOf(home_ / ".local" / "share" / "kestrilon"), 0700u);
  EXPECT_EQ(ModeOf(home_ / ".local" / "state" / "kestrilon"), 0700u);
  EXPECT_TRUE(fs::exists(home_ / ".local" / "state" / "kestrilon" / "Log.log"));
  EXPECT_TRUE(fs::is_empty(temp_ / "empty-tmp"));  // nothing in the shared /tmp
}

// Another user's folder in place of the image's: the shell says so and ends, and writes nothing there.
TEST_F(UserFoldersShellTest, AnotherUsersImageFolderIsNeverUsed) {
  const fs::path foreign = home_ / ".local" / "share" / "kestrilon";
  fs::create_directories(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const ShellRun run = RunWithoutHome();
  if (run.status == 99) GTEST_SKIP() << "no mount namespace of its own here: " << run.errors;
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find(foreign.filename().string() + " is not a folder of this user's"), std::string::npos)
      << run.errors;
  EXPECT_TRUE(fs::is_empty(foreign));
  EXPECT_TRUE(fs::is_empty(temp_ / "empty-tmp"));
}

// A link in place of the log's folder: the log is not written through it.
TEST_F(UserFoldersShellTest, ALinkInPlaceOfTheLogFolderIsNeverFollowed) {
  fs::create_directories(home_ / "elsewhere");
  fs::create_directories(home_ / ".local" / "state");
  fs::create_symlink(home_ / "elsewhere", home_ / ".local" / "state" / "kestrilon");
  const ShellRun run = RunWithoutHome();
  if (run.status == 99) GTEST_SKIP() << "no mount namespace of its own here: " << run.errors;
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), R"({"result":7,"kind":"VT_I4"})") << run.errors;
  EXPECT_TRUE(fs::is_empty(home_ / "elsewhere"));
  EXPECT_TRUE(fs::is_empty(temp_ / "empty-tmp"));
}

}  // namespace
}  // namespace Kestrilon::Testing
#endif
