// Starting programs on Windows: a small helper program of the tests stands in for the shell scripts the
// Linux tests run (child_helper_win.cpp says what it does).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "support/scoped_environment.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#include "platform/win32_api.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFileText;
using Testing::ScopedEnvironment;
using Testing::TempDir;

// The helper program is looked for beside the running test program, in the folder of
// ModuleFileName().
fs::path Helper() { return ModuleFileName().parent_path() / "child_helper.exe"; }
// Copies the UTF-8 bytes of the path one by one, because a std::u8string does not convert to
// std::string directly; non-ASCII folder names thus reach the process API as UTF-8.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// argv[0] is always the helper's own path and the given words follow it, so argv[1] names the
// helper's task.
std::vector<std::string> HelperArgs(std::initializer_list<std::string> arguments) {
  std::vector<std::string> argv = {Utf8(Helper())};
  argv.insert(argv.end(), arguments);
  return argv;
}

// Folds both outcomes into one int: the exit code, or for a failed start -1000 minus the error
// number. An error of 2, for example, gives -1002, which cannot be mistaken for a small exit code.
int RunToEnd(const std::vector<std::string>& argv, StartOptions options = {}) {
  ChildProcess child;
  int error = 0;
  if (!ChildProcess::Start(argv, options, &child, &error)) return -1000 - error;
  return child.WaitForExit();
}

TEST(ChildProcessTest, ExitCodesAndStartFailures) {
  EXPECT_EQ(RunToEnd(HelperArgs({"exit", "0"})), 0);
  EXPECT_EQ(RunToEnd(HelperArgs({"exit", "7"})), 7);
  TempDir dir;
  // A file with a program's extension but text inside: starting it must fail with ENOEXEC, not
  // ENOENT.
  Testing::WriteFileText(dir / "data.exe", "not a program");
  EXPECT_EQ(RunToEnd({Utf8(dir / "missing.exe")}), -1000 - ENOENT);
  EXPECT_EQ(RunToEnd({Utf8(dir / "data.exe")}), -1000 - ENOEXEC);
  // An empty argument list is refused before anything is started.
  EXPECT_EQ(RunToEnd({}), -1000 - EINVAL);
}

// Answers the helper's message with 42, which the test then expects back as the helper's exit
// code; every other message goes to the default handler.
LRESULT CALLBACK AnswerWithFortyTwo(HWND window, UINT message, WPARAM w, LPARAM l) {
  return message == WM_APP + 7 ? 42 : ::DefWindowProcW(window, message, w, l);
}

// A program we wait for may send a message to a window of the waiting thread and wait for the answer (an
// installer telling every window of a changed setting): the waits deliver it meanwhile, so neither
// program waits for the other.
TEST(ChildProcessTest, WaitsDeliverMessagesSentToTheWaitingThread) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = AnswerWithFortyTwo;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KestrilonWaitTest";
  ASSERT_NE(::RegisterClassW(&windowClass), 0);
  // HWND_MESSAGE makes a message-only window: nothing is shown, but it still receives messages
  // sent to its handle.
  const HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  // The handle reaches the helper as decimal text on its command line.
  const std::string handle = std::to_string(reinterpret_cast<uintptr_t>(window));
  EXPECT_EQ(RunToEnd(HelperArgs({"send", handle})), 42);
  // The same must hold when the helper is started through the shell and waited for there.
  EXPECT_EQ(ShellOpenAndWait(Helper(), ToUtf16("send " + handle)), 42);
  ::DestroyWindow(window);
  ::UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
}

TEST(ChildProcessTest, PassesArgumentsAndEnvironment) {
  TempDir dir;
  const std::string out = Utf8(dir / "args");
  // Each argument tests one quoting rule: a blank, embedded quotes, a trailing backslash before
  // the closing quote, an empty argument and non-ASCII text. The helper writes them joined by '|',
  // so the empty one shows as '||'.
  EXPECT_EQ(RunToEnd(HelperArgs({"args", out, "two words", "\"quoted\" \\", "C:\\dir\\", "", "中文"})), 0);
  EXPECT_EQ(ReadFileText(dir / "args"), "two words|\"quoted\" \\|C:\\dir\\||中文");

  SetProcessEnvironmentVariable("AppPath", "C:\\Kestrilon\\bin");
  // The helper asks for APPPATH while the variable was set as AppPath, so names must match without
  // regard to case.
  EXPECT_EQ(RunToEnd(HelperArgs({"env", Utf8(dir / "inherited"), "APPPATH"})), 0);
  StartOptions replaced;
  // A given environment replaces the inherited one: 'apppath=given' must win over the AppPath set
  // above, and Added exists only in this list.
  replaced.environment = {"apppath=given", "Added=yes"};
  EXPECT_EQ(RunToEnd(HelperArgs({"env", Utf8(dir / "replaced"), "AppPath"}), replaced), 0);
  EXPECT_EQ(RunToEnd(HelperArgs({"env", Utf8(dir / "added"), "ADDED"}), replaced), 0);
  // Setting the empty value undoes the earlier setting, so later tests do not inherit it.
  SetProcessEnvironmentVariable("AppPath", "");
  EXPECT_EQ(ReadFileText(dir / "inherited"), "C:\\Kestrilon\\bin");
  EXPECT_EQ(ReadFileText(dir / "replaced"), "given");
  EXPECT_EQ(ReadFileText(dir / "added"), "yes");
}

// Arguments and variables outside the ANSI code page arrive whole, as UTF-8.
TEST(ChildProcessTest, ProgramArgumentsAndEnvironmentAreReadInUtf16) {
  TempDir dir;
  // The helper reads its arguments in UTF-16 here, so characters outside the ANSI code page must
  // survive the whole way.
  EXPECT_EQ(RunToEnd(HelperArgs({"program-args", Utf8(dir / "args"), "配置", "C:\\配置\\报告.json", "two words", ""})), 0);
  EXPECT_EQ(ReadFileText(dir / "args"), "配置|C:\\配置\\报告.json|two words|");

  EXPECT_EQ(GetProcessEnvironmentVariable("KESTRILON_NEVER_SET"), std::nullopt);
  SetProcessEnvironmentVariable("KESTRILON_WIDE_VALUE", "C:\\配置");
  EXPECT_EQ(GetProcessEnvironmentVariable("kestrilon_wide_value"), "C:\\配置");  // names without regard to case
  // Cleared again so the variable does not carry over into later tests.
  SetProcessEnvironmentVariable("KESTRILON_WIDE_VALUE", "");
}

// Input larger than a pipe holds reaches a reader whole; a program that never reads it is not waited on.
TEST(ChildProcessTest, FeedsGivenBytesOnStandardInput) {
  TempDir dir;
  std::string big;
  // Appends numbered lines until the text reaches at least 1 << 20 = 1,048,576 bytes, far more
  // than one pipe buffer holds, so writing must go on while the child reads.
  for (int i = 0; big.size() < (1 << 20); ++i) big += "line " + std::to_string(i) + "\n";
  const std::string out = Utf8(dir / "out");
  const struct {
    std::string input;
    std::vector<std::string> argv;
    std::string expected;
  } cases[] = {
      {big, HelperArgs({"stdin", out}), big},
      {"", HelperArgs({"stdin", out}), ""},
      {big, HelperArgs({"stdin", out, "4"}), "line"},
      {big, HelperArgs({"args", out, "skipped"}), "skipped"},
  };
  // The cases in order are a reader of everything, empty input, a reader that keeps only the first
  // four bytes, and a program that never reads its input; RunToEnd must return for each of them.
  for (const auto& c : cases) {
    StartOptions options;
    options.standardInput = c.input;
    EXPECT_EQ(RunToEnd(c.argv, options), 0) << c.argv[1];
    // Compared with == inside EXPECT_TRUE, so a failure does not print both megabyte-long strings.
    EXPECT_TRUE(ReadFileText(dir / "out") == c.expected) << c.argv[1];
  }
}

TEST(ChildProcessTest, TreeWaitLastsUntilEveryDescendantHasEnded) {
  TempDir dir;
  const fs::path marker = dir / "grandchild-done";
  StartOptions tracked;
  tracked.trackDescendants = true;
  // The helper exits with 3 after handing work to a grandchild that writes the marker later; with
  // trackDescendants set, the wait also covers the grandchild.
  EXPECT_EQ(RunToEnd(HelperArgs({"handover", Utf8(marker)}), tracked), 3);
  EXPECT_TRUE(fs::exists(marker));

  fs::remove(marker);
  EXPECT_EQ(RunToEnd(HelperArgs({"handover", Utf8(marker)})), 3);
  EXPECT_FALSE(fs::exists(marker));  // a plain wait returns while the grandchild still sleeps
  // Polls for up to 100 × 20 ms, two seconds, for the grandchild that the plain wait left running.
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(marker));
  // Tracking descendants does not change how a failed start is reported.
  EXPECT_EQ(RunToEnd({Utf8(dir / "missing.exe")}, tracked), -1000 - ENOENT);
}

TEST(ChildProcessTest, DetachedOrLeftAloneItRunsOnItsOwn) {
  TempDir dir;
  StartOptions detached;
  detached.detached = true;
  ChildProcess child;
  ASSERT_TRUE(ChildProcess::Start(HelperArgs({"late", Utf8(dir / "detached")}), detached, &child));
  EXPECT_GT(child.Id(), 0);
  // A detached child gives -1 from WaitForExit.
  EXPECT_EQ(child.WaitForExit(), -1);  // not ours to wait for
  int id = -1;
  {
    // This ChildProcess object ends at the closing brace while its program still runs; the checks
    // below show that the program goes on and finishes by itself.
    ChildProcess alone;
    ASSERT_TRUE(ChildProcess::Start(HelperArgs({"late", Utf8(dir / "alone")}), {}, &alone));
    id = alone.Id();
    EXPECT_FALSE(alone.ExitCodeIfEnded());
    EXPECT_TRUE(ProcessMayExist(id));
  }
  // Waits up to two seconds for both late helpers to write their files.
  for (int i = 0; i < 100 && !(fs::exists(dir / "alone") && fs::exists(dir / "detached")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(dir / "detached"));
  EXPECT_TRUE(fs::exists(dir / "alone"));
  for (int i = 0; i < 100 && ProcessMayExist(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ProcessMayExist(id));
  // The test's own id must count as existing, so the false result above does not come from a
  // ProcessMayExist that always says no.
  EXPECT_TRUE(ProcessMayExist(CurrentProcessId()));
}

TEST(ProgramSearch, FindsProgramsInWindowsOrderAndOnThePath) {
  TempDir dir;
  const fs::path tools = dir / "Bank Tools";
  fs::create_directories(tools);
  // A copy of the helper in a folder whose name holds a blank, so an unquoted line can be split at
  // the wrong place.
  fs::copy_file(Helper(), tools / "Setup.exe");
  const std::u16string setup = FromWide((tools / "Setup.exe").native());
  const std::u16string lower = AsciiLower(setup);
  // Drops the four characters of ".exe" to check that the search adds the extension.
  const std::u16string withoutExtension = setup.substr(0, setup.size() - 4);
  for (const std::u16string& line : {u"\"" + setup + u"\" /S \"a b\"", lower + u" /S \"a b\"",
                                     withoutExtension + u" /S \"a b\""}) {
    auto command = ResolveCommandLine(line);
    ASSERT_TRUE(command) << ToUtf8(line);
    EXPECT_TRUE(fs::equivalent(command->program, tools / "Setup.exe"));
    // The three arguments are the program, "/S" and "a b"; the quoted argument stays one.
    EXPECT_EQ(command->argv.size(), 3u);
    EXPECT_EQ(command->argv[2], "a b");
  }
  // A bare name: the system folder, then PATH.
  auto cmd = ResolveCommandLine(u"cmd /c exit 0");
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(EqualsIgnoreCase(FromWide(cmd->program.filename().native()), u"cmd.exe"));
  // Before PATH points at the tools folder, a bare "Setup" is not found.
  EXPECT_FALSE(ResolveCommandLine(u"Setup /S"));
  // A missing folder comes first, so the search must skip it and go on to the next entry.
  const std::string path = Utf8(dir / "missing") + ";" + Utf8(tools);
  ScopedEnvironment environment({{"PATH", path.c_str()}});
  auto onPath = ResolveCommandLine(u"Setup /S");
  ASSERT_TRUE(onPath);
  EXPECT_TRUE(fs::equivalent(onPath->program, tools / "Setup.exe"));
  // The expected path spells the name as it was asked for, in lower case with ".exe" added.
  EXPECT_EQ(FindOnHostPath("setup"), tools / "setup.exe");
  // A name with a folder part is not looked up on PATH.
  EXPECT_FALSE(FindOnHostPath("Bank Tools\\Setup.exe"));

  Testing::WriteFileText(tools / "notes.txt", "text");
  Testing::WriteFileText(tools / "install.bat", "@exit 0\r\n");
  EXPECT_TRUE(IsRunnableFile(tools / "Setup.exe"));
  EXPECT_TRUE(IsRunnableFile(tools / "install.bat"));
  EXPECT_FALSE(IsRunnableFile(tools / "notes.txt"));
  EXPECT_FALSE(IsRunnableFile(tools));
  EXPECT_FALSE(ResolveCommandLine(u"\"" + FromWide((tools / "missing.exe").native()) + u"\""));
  EXPECT_FALSE(ResolveCommandLine(FromWide(tools.native())));  // a folder is no program
  EXPECT_FALSE(ResolveCommandLine(u"   "));
}

// The desktop shell's user, when a shell runs (Explorer; under Wine only with a desktop).
TEST(SignedInUserTest, TheShellsUserStartsPrograms) {
  std::optional<SessionUser> user = FindSignedInUser();
  // No user found means no desktop shell runs: that is a skip in the case named below, and a
  // failure otherwise.
  if (!user) {
    KESTRILON_SKIP_UNDER_WINE("no desktop shell runs in the test prefix (no display)");
    FAIL() << "a Windows session has a desktop shell";
  }
  EXPECT_FALSE(user->name.empty());
  TempDir dir;
  StartOptions options;
  options.runAs = user;
  EXPECT_EQ(RunToEnd(HelperArgs({"env", Utf8(dir / "user"), "USERNAME"}), options), 0);
  // The child's USERNAME shows it ran as that user; it is compared without regard to case.
  EXPECT_TRUE(EqualsIgnoreCase(ReadFileText(dir / "user"), user->name));
}

}  // namespace
}  // namespace Kestrilon::Platform
