// kestrilon-shell end to end: the built binary over a throw-away machine image (on Windows, over the
// test run's prefix, whose registry the machine object puts back).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <ctime>
#include <thread>
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/pe/pe.h"
#include "shell_runner.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Testing {
namespace {

using json = nlohmann::ordered_json;

// Puts a line end after every line, the last one included, so the shell sees each one as complete:
// {"a","b"} gives "a\nb\n", and an empty list gives an empty string.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Each test gets a throw-away machine image and a throw-away folder of its own, so settings and
// logs from one test never reach another.
class ShellTest : public ::testing::Test {
 protected:
  // Runs the built shell over this fixture's image, with any extra options after the image's, and
  // feeds it the lines. EXPECT_EQ does not stop the test, so a test whose run fails still compares
  // the lines it got.
  ShellRun Run(const std::vector<std::string>& input, std::vector<std::string> arguments = {}) {
    ShellRun run = RunShell(BuiltShell(), OnMachine(Image(), arguments), Lines(input));
    EXPECT_EQ(run.status, 0) << run.errors;
    return run;
  }
  // The reference stays valid for as long as the fixture's machine lives.
  const std::filesystem::path& Image() const { return machine.Root(); }
  // The program copied into a folder of its own, where its log is written beside it.
  std::filesystem::path ProgramCopy() const {
    // std::filesystem::copy_file fails if the target already exists, so call this at most once per
    // test. Creating the parent first succeeds even when the folder is already there.
    const auto program = temp / "program" / BuiltShell().filename();
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(BuiltShell(), program);
    return program;
  }
  TempMachine machine;
  TempDir temp;
};

// Each pair holds one input line and the lines that line must produce, events first and then one
// result. The cases show several rules. A command may be named by number. Command names are
// matched by case ("LOAD_SETTINGS" gives VT_EMPTY), but setting keys are not ("flag" reads
// "Flag"). The default's kind sets the answer's kind: a saved 1 read with a false default gives 1
// as VT_BOOL. call_js reports its arguments reversed, so 1,2,3 becomes [3,2,1]. Icon 9 is reported
// as 0.
TEST_F(ShellTest, AnswersEachLineWithItsEventsThenOneResult) {
  const std::pair<std::string, std::vector<std::string>> transcript[] = {
      {R"(["load_settings","IsFirstStart",7])", {R"({"result":7,"kind":"VT_I4"})"}},
      {R"([3,"IsFirstStart",true])", {R"({"result":true,"kind":"VT_BOOL"})"}},
      {R"(["save_settings","Flag",1])", {R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"(["load_settings","Flag",false])", {R"({"result":1,"kind":"VT_BOOL"})"}},
      {R"(["save_settings","Flag",{"kind":"VT_BOOL","value":true}])", {R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"(["load_settings","flag",false])", {R"({"result":true,"kind":"VT_BOOL"})"}},
      {R"(["load_settings","Flag","text"])", {R"({"result":"text","kind":"VT_BSTR"})"}},
      {R"(["call_js","f",1,2,3])", {R"({"page":"f","args":[3,2,1]})", R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"(["call_js","g",{"kind":"VT_UI4","value":5},1.5])",
       {R"({"page":"g","args":[null,1.5,{"kind":"VT_UI4","value":5}]})", R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"(["messagebox","请确认",3])",
       {R"({"message":{"content":"请确认","instruction":"","caption":"Kestrilon 网银助手","icon":3},"answer":1})",
        R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"(["messagebox","x",9])",
       {R"({"message":{"content":"x","instruction":"","caption":"Kestrilon 网银助手","icon":0},"answer":1})",
        R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"(["messagebox",4])", {R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"(["save_settings",{"kind":"VT_UI4","value":1},2])",
       {R"({"message":{"content":"save_settings第2个参数应该为String类型！","instruction":"错误","caption":"Kestrilon 网银助手","icon":5},"answer":1})",
        R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"([20])", {R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"([0,"x"])", {R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"(["LOAD_SETTINGS","Flag",7])", {R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"(["delay_ms",0])", {R"({"result":null,"kind":"VT_EMPTY"})"}},
      {R"(["do_extra_startup"])", {R"({"result":"Normal","kind":"VT_BSTR"})"}},
      {"", {}},  // a blank line is skipped
  };
  // Flattens the transcript in its own order, so the comparison also checks that each event comes
  // before its result.
  std::vector<std::string> input, expected;
  for (const auto& [line, answer] : transcript) {
    input.push_back(line);
    expected.insert(expected.end(), answer.begin(), answer.end());
  }
  // The lines must match exactly, so one extra or missing line fails the test, including any
  // answer to the blank line.
  EXPECT_EQ(Run(input).lines, expected);
}

// The cases are: text that is not JSON, an object, an empty array, an array that is too long, a
// bare string, an unknown kind, a nested array, a negative VT_UI4, truncated JSON and bytes that
// are not UTF-8. Each must get exactly one error line, and the valid line after them proves the
// shell went on reading.
TEST_F(ShellTest, ABadLineGetsAnErrorAndTheShellGoesOn) {
  const std::vector<std::string> bad = {
      "garbage", "{}", "[]", "[1,2,3,4,5,6]", R"("load_settings")", R"(["x",{"kind":"VT_BOGUS"}])",
      R"(["x",[1]])", R"(["x",{"kind":"VT_UI4","value":-1}])", "[1,", "\xff\xfe",
  };
  std::vector<std::string> input = bad;
  input.push_back(R"(["load_settings","k",5])");
  const ShellRun run = Run(input);
  // Checking the count first keeps the indexing below in range.
  ASSERT_EQ(run.lines.size(), bad.size() + 1);
  for (size_t i = 0; i < bad.size(); ++i) {
    // With exceptions turned off, text that does not parse gives a discarded value, which
    // is_object rejects. A non-JSON answer then fails the assertion below instead of throwing out
    // of the test.
    json line = json::parse(run.lines[i], nullptr, false);
    ASSERT_TRUE(line.is_object() && line.size() == 1 && line.contains("error")) << bad[i] << " -> " << run.lines[i];
    EXPECT_TRUE(line["error"].is_string() && !line["error"].get<std::string>().empty());
  }
  EXPECT_EQ(run.lines.back(), R"({"result":5,"kind":"VT_I4"})");
}

// The input is passed to RunShell directly, not through Lines, so it has no trailing "\n".
TEST_F(ShellTest, TheLastLineNeedsNoLineEnd) {
  ShellRun run = RunShell(BuiltShell(), OnMachine(Image()), R"(["do_extra_startup"])");
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], R"({"result":"Normal","kind":"VT_BSTR"})");
}

// After quit or restart_app the shell writes its event, then a VT_EMPTY result for that command,
// and stops. The third line therefore gets no answer, and exactly three lines come back.
TEST_F(ShellTest, QuitAndRestartAreReportedAndEndTheShell) {
  for (const char* command : {"quit", "restart_app"}) {
    const ShellRun run = Run({R"(["load_settings","k",1])", std::string(R"([")") + command + R"("])",
                              R"(["load_settings","k",2])"});
    const std::string event = std::string(command) == "quit" ? R"({"quit":true})" : R"({"restart":true})";
    EXPECT_EQ(run.lines, (std::vector<std::string>{R"({"result":1,"kind":"VT_I4"})", event,
                                                   R"({"result":null,"kind":"VT_EMPTY"})"}))
        << command;
  }
}

// One --args value becomes the answer. Given twice, the answer is "Normal", the same as with no
// --args at all.
TEST_F(ShellTest, ExtraStartupWordsComeFromArgs) {
  const struct {
    std::vector<std::string> arguments;
    const char* result;
  } cases[] = {
      {{}, R"({"result":"Normal","kind":"VT_BSTR"})"},
      {{"--args", "Tray"}, R"({"result":"Tray","kind":"VT_BSTR"})"},
      {{"--args", "Tray", "--args", "Check"}, R"({"result":"Normal","kind":"VT_BSTR"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run({R"(["do_extra_startup"])"}, c.arguments).lines, std::vector<std::string>{c.result});
}

// The save names the image by option. The load names it only through KESTRILON_MACHINE, with no
// arguments, and asks for the key in other letter case. The non-ASCII value must come back byte
// for byte.
TEST_F(ShellTest, SettingsPersistInTheMachineImageNamedByOptionOrEnvironment) {
  Run({R"(["save_settings","ConfigUrl","file:///tmp/配置.xml"])"});
  ShellRun run = RunShell(BuiltShell(), {}, R"(["load_settings","CONFIGURL",""])" "\n",
                          {"KESTRILON_MACHINE=" + Image().string()});
  EXPECT_EQ(run.lines, std::vector<std::string>{R"({"result":"file:///tmp/配置.xml","kind":"VT_BSTR"})"});
}

// Each set must make the shell exit with status 2 and print its usage to standard error. The sets
// are: an answer value it does not take, a keys file that is missing, a keys file that is not an
// array, an unknown option, and --machine with no value after it.
TEST_F(ShellTest, BadOptionsAreRefused) {
  WriteFileText(temp / "object.json", R"({"not":"an array"})");
  const std::vector<std::string> cases[] = {
      {"--answer", "maybe"},
      {"--keys", (temp / "missing.json").string()},
      {"--keys", (temp / "object.json").string()},
      {"--bogus", "1"},
      {"--machine"},
  };
  for (const auto& arguments : cases) {
    ShellRun run = RunShell(BuiltShell(), arguments, "");
    EXPECT_EQ(run.status, 2) << arguments[0];
    EXPECT_NE(run.errors.find("usage"), std::string::npos);
  }
}

// Like every program, the shell answers --version (the version its file carries) and --help.
TEST_F(ShellTest, AnswersVersionAndHelp) {
  Platform::FixedFileInfo info;
  ASSERT_TRUE(Platform::ReadFixedFileInfo(BuiltShell(), &info));
  ShellRun run = RunShell(BuiltShell(), {"--version"}, "");
  EXPECT_EQ(run.status, 0) << run.errors;
  // The expected text comes from the built file's own version data, so the test holds no version
  // number of its own.
  EXPECT_EQ(run.lines, std::vector<std::string>{"kestrilon-shell " + Platform::FileVersionText(info)});
  run = RunShell(BuiltShell(), {"--help"}, "");
  EXPECT_EQ(run.status, 0) << run.errors;
  ASSERT_FALSE(run.lines.empty());
  // rfind(prefix, 0) == 0 is a starts-with check.
  EXPECT_EQ(run.lines[0].rfind("usage: kestrilon-shell", 0), 0u) << run.lines[0];
}

// The log file sits beside the program file, so the shell runs from a copy in its own folder.
TEST_F(ShellTest, LogLinesCarryPidLocalTimeAndTheTextUpToANull) {
  const auto program = ProgramCopy();
  const auto log = program.parent_path() / "Log.log";
  // The line already in the log must survive, which proves the shell appends instead of
  // truncating.
  WriteFileText(log, "earlier line\r\n");

  // Six inputs but only five logged texts. The number 5 logs nothing, the text stops at the
  // embedded null ("ab"), and command 21 logs like set_Log.
  const std::vector<std::string> texts = {
      R"(["set_Log","hello"])", R"(["set_Log",""])", R"(["set_Log","ab\u0000cd"])", R"(["set_Log","中文"])",
      R"(["set_Log",5])", R"([21,"by number"])"};
  // before and after bracket the run, so each logged second must fall between them.
  const time_t before = time(nullptr);
  // A zone eight hours east of UTC: the prefix must show local time, not UTC. (Windows' C runtime reads
  // only a three-letter name before the offset.)
#ifdef _WIN32
  const std::string zone = "TZ=CST-8";
#else
  // In POSIX TZ a negative offset means east of UTC, so "-8" is eight hours ahead, and the angle
  // brackets allow a numeric zone name.
  const std::string zone = "TZ=<+08>-8";
#endif
  ShellRun run = RunShell(program, OnMachine(Image()), Lines(texts), {zone});
  const time_t after = time(nullptr);
  ASSERT_EQ(run.status, 0) << run.errors;

  const std::string content = ReadFileText(log);
  ASSERT_EQ(content.rfind("earlier line\r\n", 0), 0u) << content;
  // The groups are: pid in parentheses, date, time, three millisecond digits followed by a literal
  // "000", then the text up to CRLF.
  const std::regex line(R"(\((\d+)\) (\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})000: ([^\r\n]*)\r\n)");
  std::vector<std::string> logged;
  // 14 is the length of "earlier line\r\n" (12 characters plus CR and LF), so matching starts just
  // after the earlier line.
  for (auto it = std::sregex_iterator(content.begin() + 14, content.end(), line); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    EXPECT_EQ(std::stoi(m[1]), run.pid);
    tm fields{};
    fields.tm_year = std::stoi(m[2]) - 1900;
    fields.tm_mon = std::stoi(m[3]) - 1;
    fields.tm_mday = std::stoi(m[4]);
    fields.tm_hour = std::stoi(m[5]);
    fields.tm_min = std::stoi(m[6]);
    fields.tm_sec = std::stoi(m[7]);
#ifdef _WIN32
    // _mkgmtime reads the fields as UTC. Taking off 8 hours turns the +08 wall clock back into
    // real time: 20:00:00 logged becomes 12:00:00 UTC.
    const time_t written = _mkgmtime(&fields) - 8 * 3600;
#else
    // timegm likewise reads the fields as UTC, and 8 × 3600 = 28800 seconds removes the zone's
    // offset. Milliseconds are dropped, so written never exceeds the real time.
    const time_t written = timegm(&fields) - 8 * 3600;
#endif
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    logged.push_back(m[9]);
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"hello", "", "ab", "中文", "by number"}));
  // Nothing else: every byte after the earlier line belongs to one of those lines.
  size_t total = 14;
  // A regex iterator skips text that does not match. Stray bytes between log lines would therefore
  // leave the total short of the file's size.
  for (auto it = std::sregex_iterator(content.begin() + 14, content.end(), line); it != std::sregex_iterator(); ++it)
    total += it->length();
  EXPECT_EQ(total, content.size());

  // A second process appends after the first one's lines.
  RunShell(program, OnMachine(Image()), Lines({R"(["set_Log","second run"])"}));
  const std::string again = ReadFileText(log);
  // The file must still begin with every byte of the first run's content.
  EXPECT_EQ(again.rfind(content, 0), 0u);
  // The search starts at the old content's end, so only text added by the second run can match.
  EXPECT_NE(again.find(": second run\r\n", content.size()), std::string::npos);
}

// The assistant and the shell share the log: a process that opened it earlier must not write over
// the line another process added meanwhile.
TEST_F(ShellTest, TwoProcessesWritingTheLogKeepEachOthersLines) {
  const auto program = ProgramCopy();
  const auto log = program.parent_path() / "Log.log";
  const std::vector<std::string> image = OnMachine(Image());
  // This first run creates the image and the log before the two processes overlap.
  RunShell(program, image, Lines({R"(["set_Log","prepared"])"}));  // the image exists before the two start

  // The first process writes a line, waits, then writes another; the second writes while it waits.
  std::thread first([&] {
    // The 4000 ms delay gives the second process time to write between this process's two lines.
    RunShell(program, image, Lines({R"(["set_Log","first one"])", R"(["delay_ms",4000])", R"(["set_Log","first two"])"}));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 20 ms, up to 60 s, until the first line shows up, so the second process starts
  // during the delay.
  while (ReadFileText(log).find("first one") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  RunShell(program, image, Lines({R"(["set_Log","second"])"}));
  first.join();

  const std::string content = ReadFileText(log);
  for (const char* text : {": prepared\r\n", ": first one\r\n", ": second\r\n", ": first two\r\n"})
    EXPECT_NE(content.find(text), std::string::npos) << text << " missing from:\n" << content;
  // "first one" must come before "second", showing that the second process's line was added after
  // the first line and not written over it.
  EXPECT_LT(content.find("first one"), content.find("second"));
}

TEST_F(ShellTest, ALogThatCannotBeOpenedMakesSetLogDoNothing) {
  // A folder at the log's path makes opening the log fail. ProgramCopy then copies into the
  // already existing "program" folder.
  std::filesystem::create_directories(temp / "program" / "Log.log");  // a folder where the file would be
  const auto program = ProgramCopy();
  ShellRun run = RunShell(program, OnMachine(Image()),
                          Lines({R"(["set_Log","x"])", R"(["set_Log","y"])"}));
  EXPECT_EQ(run.status, 0);
  // Both set_Log calls still answer normally.
  EXPECT_EQ(run.lines, std::vector<std::string>(2, R"({"result":null,"kind":"VT_EMPTY"})"));
  // Nothing may be written inside the folder that stands where the log would be.
  EXPECT_TRUE(std::filesystem::is_empty(program.parent_path() / "Log.log"));
}

// An installed program's folder is not the user's to write: the log goes to the user's state folder.
TEST_F(ShellTest, LogGoesToTheStateFolderWhenTheProgramsFolderIsNotWritable) {
#ifdef _WIN32
  KESTRILON_SKIP_ON_WINDOWS("the prefix's user (an administrator under Wine) may write every folder");
#else
  namespace fs = std::filesystem;
  // The copy lives in a folder of its own, which is then made read-only to the shell.
  const fs::path program = temp / "installed" / "kestrilon-shell";
  fs::create_directories(program.parent_path());
  fs::copy_file(BuiltShell(), program);
  const fs::path own = temp / "own";  // what the user running the shell owns: its image and state folder
  fs::create_directories(own);
  std::string runner = program.string();
  std::vector<std::string> arguments;
  // As root, temp is made searchable (owner all, group and others exec) so the lower user can
  // reach the program. own is given to that user so it can write the image and the state folder,
  // and setpriv drops to it before running the shell.
  if (geteuid() == 0) {
    // Root may write any folder: the shell runs as nobody, who may not write the program's folder.
    fs::permissions(temp.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    runner = "/usr/bin/setpriv";
    arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()};
  } else {
    // Read and exec only: the owner can run the program but cannot create the log in its folder.
    fs::permissions(program.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  arguments.insert(arguments.end(), {"--machine", (own / "image").string()});
  ShellRun run = RunShell(runner, arguments, Lines({R"(["set_Log","from an installed program"])"}),
                          {"XDG_STATE_HOME=" + (own / "state").string()});
  // Write access comes back before any ASSERT can end the test early, so the temporary folder can
  // still be removed.
  fs::permissions(program.parent_path(), fs::perms::owner_all);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_FALSE(fs::exists(program.parent_path() / "Log.log"));
  // The log goes under "kestrilon" inside the state folder.
  const std::string content = ReadFileText(own / "state" / "kestrilon" / "Log.log");
  EXPECT_NE(content.find(": from an installed program\r\n"), std::string::npos) << content;
#endif
}

}  // namespace
}  // namespace Kestrilon::Testing
