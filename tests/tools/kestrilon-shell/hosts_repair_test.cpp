// The hosts repair end to end: kestrilon-shell on an image whose hosts link points at a file of the
// test's own, with the bank's configuration from a file; and the same repair killed mid-way.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "platform/process/process.h"
#include "shell_runner.h"
#include "support/hosts_image.h"
#include "support/systems.h"

namespace Kestrilon::Testing {
namespace {

constexpr const char* kConfig =
    "<checkitems><config type='host'><entry>www.bank.example.test</entry><entry>per.bank.example.test</entry>"
    "</config></checkitems>";

class HostsRepairTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileText(files_ / "config.xml", kConfig); }

  std::vector<std::string> Commands(const std::vector<std::string>& steps) const {
    std::vector<std::string> lines = {
        nlohmann::json::array({"save_settings", "ConfigUrl", (files_ / "config.xml").string()}).dump(),
        R"(["get_config"])"};
    lines.insert(lines.end(), steps.begin(), steps.end());
    return lines;
  }
  // The result lines only (get_config also reports the items to the page).
  std::vector<std::string> Results(const std::vector<std::string>& steps) const {
    std::string input;
    for (const std::string& line : Commands(steps)) input += line + "\n";
    ShellRun run = RunShell(BuiltShell(), OnMachine(image_.Machine().Root()), input);
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> results;
    for (const std::string& line : run.lines)
      if (line.rfind("{\"result\"", 0) == 0) results.push_back(line);
    return results;
  }

  HostsImage image_;
  TempDir files_{"kestrilon-hosts-shell"};
};

TEST_F(HostsRepairTest, CheckFailsRepairRemovesTheNameAndNothingElse) {
  const std::string before =
      "# hosts of this machine\r\n127.0.0.1 localhost\r\n10.1.1.1 www.bank.example.test alias # planted\r\n"
      "::1 localhost\r\n1.2.3.4 www.per.bank.example.test\r\n";
  image_.WriteHosts(before);
  const std::vector<std::string> results =
      Results({R"(["do_check","host"])", R"(["do_fix","host"])", R"(["do_check","host"])"});
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[2], R"({"result":"{ \"type\" : \"host\", \"result\" : false}","kind":"VT_BSTR"})");
  EXPECT_EQ(results[3], R"({"result":"{ \"type\" : \"host\", \"result\" : true}","kind":"VT_BSTR"})");
  EXPECT_EQ(results[4], R"({"result":"{ \"type\" : \"host\", \"result\" : true}","kind":"VT_BSTR"})");
  EXPECT_EQ(image_.ReadHosts(),
            "# hosts of this machine\r\n127.0.0.1 localhost\r\n10.1.1.1 alias # planted\r\n"
            "::1 localhost\r\n1.2.3.4 www.per.bank.example.test\r\n");
}

// The repair killed at any moment leaves the old file or the new one, never a part of either.
TEST_F(HostsRepairTest, KilledWhileWritingLeavesTheOldOrTheNewFile) {
  std::string before;
  for (int i = 0; i < 150'000; ++i)
    before += "10." + std::to_string(i % 250) + "." + std::to_string(i % 200) + ".1 host" + std::to_string(i) + ".example.test\n";
  before += "10.1.1.1 www.bank.example.test\n";
  const std::string after = before.substr(0, before.size() - std::string("10.1.1.1 www.bank.example.test\n").size());

  std::string input;
  for (const std::string& line : Commands({R"(["do_fix","host"])"})) input += line + "\n";
  Platform::StartOptions options;
  options.standardInput = input;
  std::vector<std::string> command = OnMachine(image_.Machine().Root());
  command.insert(command.begin(), BuiltShell().string());
  auto start = [&]() {
    Platform::ChildProcess child;
    EXPECT_TRUE(Platform::ChildProcess::Start(command, options, &child));
    return child;
  };

  // One whole run, to know how long a repair takes.
  image_.WriteHosts(before);
  auto began = std::chrono::steady_clock::now();
  Platform::ChildProcess child = start();
  ASSERT_EQ(child.WaitForExit(), 0);
  const auto whole = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(image_.ReadHosts() == after) << "the repair did not remove the planted line";

  std::mt19937 random(12345);
  int old = 0, repaired = 0;
  for (int round = 0; round < 30; ++round) {
    image_.WriteHosts(before);
    // Kill it somewhere in the second half of its life, where the file is read and written.
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(whole) *
                       (0.4 + 0.6 * std::uniform_real_distribution<>(0, 1)(random));
    child = start();
    std::this_thread::sleep_for(delay);
    KillProcess(child.Id());
    child.WaitForExit();
    const std::string found = image_.ReadHosts();
    if (found == before) ++old;
    else if (found == after) ++repaired;
    else FAIL() << "round " << round << ": a partial hosts file of " << found.size() << " bytes";
  }
  std::printf("killed repairs: %d left the old file, %d the new one\n", old, repaired);

  // A repair killed before its rename leaves its new file beside the hosts file: the next repair removes
  // every such file of a process that is gone.
  image_.WriteHosts(before);
  child = start();
  ASSERT_EQ(child.WaitForExit(), 0);
  ASSERT_TRUE(image_.ReadHosts() == after);
  for (const auto& entry : std::filesystem::directory_iterator(image_.HostsFile().parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

#ifdef _WIN32
TEST(HostsRepairAsUserTest, HandsTheNewTextToTheHelperThroughPkexec) {
  KESTRILON_SKIP_ON_WINDOWS("pkexec and its helper are Linux's: on Windows the repair runs as administrator");
}
#else
// A user who may not write the hosts file: the repair hands the new text to the program's helper through
// /usr/bin/pkexec. The shell runs as nobody (the tests run as root) from a folder of the test's own, the
// hosts file belongs to root. pkexec and polkit are an operating-system boundary this machine cannot
// exercise (no polkit daemon, no password to give): a scripted stand-in takes the place of
// /usr/bin/pkexec in a mount namespace of the shell's own (an overlay over /usr/bin), records what it was
// handed and answers as pkexec would. A decoy pkexec first on PATH must never run.
class HostsRepairAsUserTest : public HostsRepairTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running the shell as another user needs root";
    HostsRepairTest::SetUp();
    namespace fs = std::filesystem;
    const auto opened = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& folder :
         {files_.Path(), image_.HostsFile().parent_path(), image_.Machine().Root().parent_path()})
      fs::permissions(folder, opened);
    Own(image_.Machine().Root());
    fs::create_directories(program_.parent_path());
    fs::copy_file(BuiltShell(), program_);
    const std::string helper = "kestrilon-hosts-helper";  // found beside the program
    fs::copy_file(BuiltShell().parent_path() / helper, program_.parent_path() / helper);
    fs::create_directories(files_ / "bin");
    fs::create_directories(files_ / "system-bin");
    WriteScript(files_ / "bin" / "pkexec", "echo decoy >> '" + (files_ / "record" / "decoy").string() + "'\n");
    fs::create_directories(files_ / "record");
    Own(files_ / "record");
    Own(files_ / "state");
    image_.WriteHosts(kRedirected);
    WriteScript(files_ / "system-bin" / "pkexec", "exit 0\n");
    if (RunShell("/usr/bin/unshare", {"-m", "/bin/sh", "-c", OverSystemPrograms() + "/usr/bin/pkexec"}, "").status != 0)
      GTEST_SKIP() << "an overlay over /usr/bin cannot be mounted in a mount namespace of its own here";
  }

  // The shell command that lays files_/system-bin over /usr/bin, followed by what should run there.
  std::string OverSystemPrograms() const {
    return "/usr/bin/mount -t overlay overlay -o lowerdir=" + (files_ / "system-bin").string() +
           ":/usr/bin /usr/bin && ";
  }

  static void Own(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  }

  // A stand-in for pkexec that records its arguments and input and ends with `status`.
  void StandInForPkexec(int status) const {
    WriteStandIn("printf '%s\\n' \"$@\" > '" + (files_ / "record" / "arguments").string() + "'\n/bin/cat > '" +
                 (files_ / "record" / "input").string() + "'\nexit " + std::to_string(status) + "\n");
  }
  void WriteStandIn(const std::string& body) const { WriteScript(files_ / "system-bin" / "pkexec", body); }
  static void WriteScript(const std::filesystem::path& script, const std::string& body) {
    WriteFileText(script, "#!/bin/sh\n" + body);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
  }

  // The shell as nobody, in a mount namespace where the stand-in is /usr/bin/pkexec.
  ShellRun AsNobody(const std::vector<std::string>& arguments, const std::string& input,
                    const std::vector<std::string>& environment = {}, const std::filesystem::path& program = {}) const {
    std::vector<std::string> command = {"-m", "/bin/sh", "-c", OverSystemPrograms() + "exec \"$@\"", "sh",
                                        "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        (program.empty() ? program_ : program).string(), "--machine",
                                        image_.Machine().Root().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunShell("/usr/bin/unshare", command, input,
                    Plus(environment, {"PATH=" + (files_ / "bin").string(), "XDG_STATE_HOME=" + (files_ / "state").string()}));
  }

  // A check and a repair, twice, in one shell as nobody: their results, and standard error.
  std::pair<std::vector<std::string>, std::string> RepairTwiceAsNobody(
      const std::vector<std::string>& environment = {}, const std::filesystem::path& program = {}) const {
    std::string input;
    const std::string check = R"(["do_check","host"])", fix = R"(["do_fix","host"])";
    for (const std::string& line : Commands({check, fix, check, fix})) input += line + "\n";
    ShellRun run = AsNobody({}, input, environment, program);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(files_ / "record" / "decoy")) << "the pkexec first on PATH ran";
    std::vector<std::string> results;
    for (const std::string& line : run.lines)
      if (line.rfind("{\"result\"", 0) == 0) results.push_back(line);
    if (results.size() < 2) return {results, run.errors};
    return {std::vector<std::string>(results.begin() + 2, results.end()), run.errors};
  }

  static std::vector<std::string> Plus(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }

  static constexpr const char* kRedirected = "127.0.0.1 localhost\n10.1.1.1 www.bank.example.test\n";
  static constexpr const char* kTrue = R"({"result":"{ \"type\" : \"host\", \"result\" : true}","kind":"VT_BSTR"})";
  static constexpr const char* kFalse =
      R"({"result":"{ \"type\" : \"host\", \"result\" : false}","kind":"VT_BSTR"})";
  const std::filesystem::path program_ = files_ / "program" / "kestrilon-shell";
};

TEST_F(HostsRepairAsUserTest, HandsTheNewTextToTheHelperThroughPkexec) {
  StandInForPkexec(0);
  const auto [results, errors] = RepairTwiceAsNobody();
  EXPECT_EQ(results, (std::vector<std::string>{kFalse, kTrue, kFalse, kTrue}));
  EXPECT_EQ(ReadFileText(files_ / "record" / "arguments"),
            (program_.parent_path() / "kestrilon-hosts-helper").string() + "\nreplace-hosts\n" +
                image_.HostsFile().string() + "\n");
  EXPECT_EQ(ReadFileText(files_ / "record" / "input"), "127.0.0.1 localhost\n");
  EXPECT_EQ(image_.ReadHosts(), kRedirected);  // the stand-in writes nothing
}

// The installed shell runs from bin/, its helper lies in the program's private folder lib/kestrilon/.
TEST_F(HostsRepairAsUserTest, TheInstalledProgramFindsItsHelperInItsPrivateFolder) {
  namespace fs = std::filesystem;
  const fs::path installed = files_ / "installed";
  fs::create_directories(installed / "bin");
  fs::create_directories(installed / "lib" / "kestrilon");
  fs::copy_file(BuiltShell(), installed / "bin" / "kestrilon-shell");
  fs::copy_file(BuiltShell().parent_path() / "kestrilon-hosts-helper",
                installed / "lib" / "kestrilon" / "kestrilon-hosts-helper");
  StandInForPkexec(0);
  const auto [results, errors] = RepairTwiceAsNobody({}, installed / "bin" / "kestrilon-shell");
  EXPECT_EQ(results, (std::vector<std::string>{kFalse, kTrue, kFalse, kTrue})) << errors;
  EXPECT_EQ(ReadFileText(files_ / "record" / "arguments"),
            (installed / "lib" / "kestrilon" / "kestrilon-hosts-helper").string() + "\nreplace-hosts\n" +
                image_.HostsFile().string() + "\n");
}

// The real helper takes what the repair hands over. The stand-in runs it without rights, so the helper is
// told (as it allows outside pkexec) to replace the test's file, in a folder nobody may write: the file
// itself is root's, which only the helper's new file renamed over it gets past.
TEST_F(HostsRepairAsUserTest, TheHelperReplacesTheFileWithTheTextHandedOver) {
  WriteStandIn("exec \"$@\"\n");
  Own(image_.HostsFile().parent_path());
  ASSERT_EQ(::chown(image_.HostsFile().c_str(), 0, 0), 0);
  const auto [results, errors] =
      RepairTwiceAsNobody({"KESTRILON_HOSTS_HELPER_FILE=" + image_.HostsFile().string()});
  EXPECT_EQ(results, (std::vector<std::string>{kFalse, kTrue, kTrue, kTrue})) << errors;
  EXPECT_EQ(image_.ReadHosts(), "127.0.0.1 localhost\n");
}

// Refused by polkit, failed in the helper, or no pkexec at all: -2 as a failed write, with the reason in
// the repair's answer (which the page shows in the row's message and its log, and the report carries),
// and nothing in the repair journal.
TEST_F(HostsRepairAsUserTest, WithoutTheRightsTheRepairFailsAndSaysWhy) {
  const struct {
    std::optional<int> standIn;  // the stand-in's exit status; none: no pkexec on PATH
    const char* why;
  } cases[] = {{std::nullopt, "没有修改HOST文件的权限，且系统未安装pkexec"},
               {126, "未输入管理员密码，HOST文件未修改"},
               {127, "未获得管理员授权（没有polkit授权代理，或授权被拒绝）"},
               {1, "kestrilon-hosts-helper拒绝修改HOST文件"}};
  for (const auto& c : cases) {
    if (c.standIn) {
      StandInForPkexec(*c.standIn);
    } else {  // a file nobody may run hides any /usr/bin/pkexec of this machine
      WriteFileText(files_ / "system-bin" / "pkexec", "");
      std::filesystem::permissions(files_ / "system-bin" / "pkexec", std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::others_read);
    }
    const auto [results, errors] = RepairTwiceAsNobody();
    const std::string failed = std::string(R"({"result":"{ \"type\" : \"host\", \"result\" : false, \"message\" : \")") +
                               c.why + R"(\"}","kind":"VT_BSTR"})";
    EXPECT_EQ(results, (std::vector<std::string>{kFalse, failed, kFalse, failed})) << c.why;
    EXPECT_EQ(image_.ReadHosts(), kRedirected);
    EXPECT_EQ(RunShell(BuiltShell(), OnMachine(image_.Machine().Root(), {"--journal"}), "").lines,
              std::vector<std::string>{}) << "a repair that changed nothing left a record";
  }
}

// The helper only ever takes redirects away, so it refuses an undo that would put a repaired line back:
// the undo says the hosts file was not restored (and keeps the record), and root's undo restores it.
TEST_F(HostsRepairAsUserTest, AnUndoTheHelperRefusesSaysTheFileWasNotRestored) {
  WriteStandIn("exec \"$@\"\n");
  Own(image_.HostsFile().parent_path());
  ASSERT_EQ(::chown(image_.HostsFile().c_str(), 0, 0), 0);
  const std::vector<std::string> helperFile = {"KESTRILON_HOSTS_HELPER_FILE=" + image_.HostsFile().string()};
  ASSERT_EQ(RepairTwiceAsNobody(helperFile).first.size(), 4u);
  ASSERT_EQ(image_.ReadHosts(), "127.0.0.1 localhost\n");
  ASSERT_EQ(::chown(image_.HostsFile().c_str(), 0, 0), 0);  // the helper ran without rights: the file is root's again

  const ShellRun undo = AsNobody({"--undo", "1"}, "", helperFile);
  EXPECT_EQ(undo.status, 2) << undo.errors;
  EXPECT_NE(undo.errors.find("the hosts file was not restored: kestrilon-hosts-helper拒绝修改HOST文件"), std::string::npos)
      << undo.errors;
  EXPECT_EQ(undo.errors.find("not repaired"), std::string::npos) << undo.errors;
  EXPECT_EQ(image_.ReadHosts(), "127.0.0.1 localhost\n");

  EXPECT_EQ(RunShell(BuiltShell(), OnMachine(image_.Machine().Root(), {"--undo", "1"}), "").status, 0);
  EXPECT_EQ(image_.ReadHosts(), kRedirected);
}

#endif

}  // namespace
}  // namespace Kestrilon::Testing
