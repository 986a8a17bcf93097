/*
 * Starts host programs through ChildProcess and checks exit codes, start errors, argument and
 * environment passing, closed inherited descriptors, standard-input feeding, PATH lookup, reaping
 * and waiting on descendants. It also checks that FindSignedInUser finds a user and that a child
 * can run as that user. RunToEnd folds a start failure into its return value as -1000 minus the
 * errno, so one integer comparison covers both exit codes and start errors. The tests that change
 * users skip unless run as root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/process/process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFileText;
using Testing::TempDir;

std::vector<std::string> Shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

// A start failure becomes -1000 - error, for example -1000 - ENOENT. This stays below any code
// WaitForExit returns, so the two cannot be confused.
int RunToEnd(const std::vector<std::string>& argv, StartOptions options = {}) {
  ChildProcess child;
  int error = 0;
  if (!ChildProcess::Start(argv, options, &child, &error)) return -1000 - error;
  return child.WaitForExit();
}

// Whether pid names a process that has not been reaped (a zombie counts as present).
bool ProcessPresent(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

TEST(ChildProcessTest, ExitCodesAndStartFailures) {
  EXPECT_EQ(RunToEnd(Shell("exit 0")), 0);
  EXPECT_EQ(RunToEnd(Shell("exit 7")), 7);
  // A child killed by signal 9 reports 128 + 9 = 137, as a shell does.
  EXPECT_EQ(RunToEnd(Shell("kill -9 $$")), 128 + 9);
  EXPECT_EQ(RunToEnd({"/no/such/program"}), -1000 - ENOENT);
  TempDir dir;
  Testing::WriteFileText(dir / "data", "not a program");
  fs::permissions(dir / "data", fs::perms::owner_read | fs::perms::owner_write);
  Testing::WriteFileText(dir / "garbage", "\x7f\x01 neither a script nor an executable");
  fs::permissions(dir / "garbage", fs::perms::owner_all);
  EXPECT_EQ(RunToEnd({(dir / "data").string()}), -1000 - EACCES);
  EXPECT_EQ(RunToEnd({(dir / "garbage").string()}), -1000 - ENOEXEC);
  // An empty argument list is refused with EINVAL before anything is started.
  EXPECT_EQ(RunToEnd({}), -1000 - EINVAL);
}

TEST(ChildProcessTest, PassesArgumentsAndEnvironmentButNoDescriptors) {
  TempDir dir;
  ::setenv("AppPath", "/opt/kestrilon/bin", 1);
  // The child checks /proc/self/fd for this number and must find it closed, so Start has to close
  // descriptors the parent inherited without close-on-exec.
  const int leaked = ::open("/etc/hostname", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  const auto out = dir / "out";
  EXPECT_EQ(RunToEnd(Shell("printf '%s|%s' \"$AppPath\" \"$(test -e /proc/self/fd/" + std::to_string(leaked) +
                      " && echo open || echo closed)\" > '" + out.string() + "'")),
            0);
  // With sh -c, "two words" becomes $0 and the quoted text with its backslash becomes $1. Both
  // must arrive byte for byte, neither split nor unquoted.
  EXPECT_EQ(RunToEnd({"/bin/sh", "-c", "printf '%s|%s' \"$0\" \"$1\" > '" + (dir / "args").string() + "'",
                 "two words", "\"quoted\" \\"}),
            0);
  ::close(leaked);
  ::unsetenv("AppPath");
  EXPECT_EQ(ReadFileText(out), "/opt/kestrilon/bin|closed");
  EXPECT_EQ(ReadFileText(dir / "args"), "two words|\"quoted\" \\");
}

// Input larger than a pipe holds reaches a reader whole; a program that never reads it is not waited on.
TEST(ChildProcessTest, FeedsGivenBytesOnStandardInput) {
  TempDir dir;
  std::string big;
  // About 1 MiB of numbered lines, far more than a pipe buffer holds, so the feeding must go on
  // while the child reads.
  for (int i = 0; big.size() < (1 << 20); ++i) big += "line " + std::to_string(i) + "\n";
  const struct {
    std::string input;
    std::string script;
    std::string expected;  // what the program wrote to out
  } cases[] = {
      {big, "cat > '" + (dir / "out").string() + "'", big},
      {"", "cat > '" + (dir / "out").string() + "'", ""},
      {big, "head -c 4 > '" + (dir / "out").string() + "'", "line"},
      {big, "printf skipped > '" + (dir / "out").string() + "'", "skipped"},
  };
  // The head -c 4 and printf cases end without reading all of their input, and Start must still
  // finish with exit 0 rather than hang on the unread pipe.
  for (const auto& c : cases) {
    StartOptions options;
    options.standardInput = c.input;
    EXPECT_EQ(RunToEnd(Shell(c.script), options), 0) << c.script;
    // EXPECT_TRUE with == keeps a mismatch from printing a megabyte of text.
    EXPECT_TRUE(ReadFileText(dir / "out") == c.expected) << c.script;
  }
}

TEST(ChildProcessTest, FindsOnlyExecutableFilesOnTheHostPath) {
  TempDir dir;
  fs::create_directories(dir / "first");
  fs::create_directories(dir / "second");
  std::ofstream(dir / "first" / "tool") << "not executable";
  std::ofstream(dir / "second" / "tool") << "#!/bin/sh\n";
  fs::permissions(dir / "second" / "tool", fs::perms::owner_all);
  fs::create_directories(dir / "first" / "folder");
  // The "::" adds an empty entry. first/tool is not executable and first/folder is a directory, so
  // the only match is second/tool. A name containing a slash is not searched for at all.
  const std::string path = (dir / "first").string() + "::" + (dir / "second").string();
  Testing::ScopedEnvironment environment({{"PATH", path.c_str()}});
  EXPECT_EQ(FindOnHostPath("tool"), dir / "second" / "tool");
  EXPECT_FALSE(FindOnHostPath("folder"));
  EXPECT_FALSE(FindOnHostPath("missing"));
  EXPECT_FALSE(FindOnHostPath("second/tool"));
}

TEST(ChildProcessTest, NotWaitedForItLeavesNoZombie) {
  pid_t pid = -1;
  {
    ChildProcess child;
    ASSERT_TRUE(ChildProcess::Start(Shell("sleep 0.2"), {}, &child));
    pid = child.Id();
    // The shell is still sleeping, so there is no exit code yet; the ChildProcess is then
    // destroyed without being waited on.
    EXPECT_FALSE(child.ExitCodeIfEnded());
  }
  // Polls for up to 100 × 20 ms = 2 s. A zombie still has a /proc entry, so the pid vanishing
  // means something reaped it.
  for (int i = 0; i < 100 && ProcessPresent(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ProcessPresent(pid));
}

TEST(ChildProcessTest, TreeWaitLastsUntilEveryDescendantHasEnded) {
  TempDir dir;
  const auto marker = dir / "grandchild-done";
  // The program hands over to a background child and exits at once with 3.
  const std::string script = "(sleep 0.3; touch '" + marker.string() + "') & exit 3";
  StartOptions tracked;
  tracked.trackDescendants = true;
  ChildProcess child;
  ASSERT_TRUE(ChildProcess::Start(Shell(script), tracked, &child));
  // With trackDescendants, WaitForExit returns the shell's own code 3 only after the background
  // subshell has touched the marker about 0.3 s later.
  EXPECT_EQ(child.WaitForExit(), 3);
  EXPECT_TRUE(fs::exists(marker));

  fs::remove(marker);
  EXPECT_EQ(RunToEnd(Shell(script)), 3);
  EXPECT_FALSE(fs::exists(marker));  // a plain wait returns while the grandchild still sleeps
  // The untracked grandchild still writes into the temp folder, so it must finish before TempDir
  // removes the folder.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it finish inside the folder
  // A tracked start that fails reports ENOENT the same way as an untracked one.
  EXPECT_EQ(RunToEnd({"/no/such/program"}, tracked), -1000 - ENOENT);
}

using Kestrilon::Testing::ScopedEnvironment;

TEST(SignedInUserTest, NoDesktopSessionMeansNoUser) {
  // With the sudo and pkexec ids and every display and runtime variable cleared, nothing is left
  // to find a user from.
  ScopedEnvironment none({{"SUDO_UID", nullptr}, {"PKEXEC_UID", nullptr}, {"DISPLAY", nullptr},
                          {"WAYLAND_DISPLAY", nullptr}, {"XDG_RUNTIME_DIR", nullptr}});
  EXPECT_FALSE(FindSignedInUser());
}

TEST(SignedInUserTest, RootActingForAUserStartsTheChildAsThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string uid = std::to_string(nobody->pw_uid);
  // Sets SUDO_UID and SUDO_USER to nobody while HOME stays /root. The child must still get
  // nobody's uid, gid and home, USER=nobody and no SUDO_UID.
  ScopedEnvironment sudo({{"SUDO_UID", uid.c_str()}, {"SUDO_USER", "nobody"}, {"HOME", "/root"}});
  auto user = FindSignedInUser();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->uid, nobody->pw_uid);
  EXPECT_EQ(user->name, "nobody");

  TempDir dir;
  // Opens the folder to everyone, so the child running as nobody can create its file there.
  fs::permissions(dir.Path(), fs::perms::all);  // the unprivileged child writes its answer here
  const auto out = dir / "identity";
  StartOptions options;
  options.runAs = user;
  EXPECT_EQ(RunToEnd(Shell("echo \"$(id -u) $(id -g) $HOME $USER ${SUDO_UID:-none}\" > '" + out.string() + "'"), options), 0);
  EXPECT_EQ(ReadFileText(out), uid + " " + std::to_string(nobody->pw_gid) + " " + nobody->pw_dir +
                                   " nobody none\n");
  // The drop happens in the child only.
  EXPECT_EQ(::geteuid(), 0u);
}

TEST(SignedInUserTest, RootInsideADesktopSessionTakesTheSessionOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the session folder to another user";
  passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir dir;
  const auto runtime = dir / "run-user";
  fs::create_directory(runtime);
  // The runtime folder is owned by nobody. With XDG_RUNTIME_DIR as the only variable set,
  // FindSignedInUser must take that owner as the user.
  ASSERT_EQ(::chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ScopedEnvironment session({{"SUDO_UID", nullptr}, {"PKEXEC_UID", nullptr}, {"DISPLAY", nullptr},
                             {"WAYLAND_DISPLAY", nullptr}, {"XDG_RUNTIME_DIR", runtime.c_str()}});
  auto user = FindSignedInUser();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->uid, nobody->pw_uid);
}

}  // namespace
}  // namespace Kestrilon::Platform
