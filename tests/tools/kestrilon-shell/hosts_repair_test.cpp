// The hosts repair end to end: kestrilon-shell on an image whose hosts link points at a file of the
// test's own, with the bank's configuration from a file; and the same repair killed mid-way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "shell_runner.h"
#include "support/hosts_image.h"

namespace Kestrilon::Testing {
namespace {

constexpr const char* kConfig =
    "<checkitems><config type='host'><entry>www.bank.example.test</entry><entry>per.bank.example.test</entry>"
    "</config></checkitems>";

class HostsRepairTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileText(files_ / "config.xml", kConfig); }

  std::vector<std::string> Commands(const std::vector<std::string>& steps) const {
    std::vector<std::string> lines = {R"(["save_settings","ConfigUrl",")" + (files_ / "config.xml").string() + R"("])",
                                      R"(["get_config"])"};
    lines.insert(lines.end(), steps.begin(), steps.end());
    return lines;
  }
  // The result lines only (get_config also reports the items to the page).
  std::vector<std::string> Results(const std::vector<std::string>& steps) const {
    std::string input;
    for (const std::string& line : Commands(steps)) input += line + "\n";
    ShellRun run = RunShell(BuiltShell(), {"--machine", image_.Machine().Root().string()}, input);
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
  const std::string inputFile = (files_ / "input.txt").string();
  WriteFileText(inputFile, input);
  const std::string shell = BuiltShell().string();
  const std::string image = image_.Machine().Root().string();

  auto start = [&]() {
    pid_t child = ::fork();
    if (child == 0) {
      ::freopen(inputFile.c_str(), "r", stdin);
      ::freopen("/dev/null", "w", stdout);
      ::execl(shell.c_str(), shell.c_str(), "--machine", image.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return child;
  };

  // One whole run, to know how long a repair takes.
  image_.WriteHosts(before);
  auto began = std::chrono::steady_clock::now();
  pid_t child = start();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const auto whole = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string found = image_.ReadHosts();
    if (found == before) ++old;
    else if (found == after) ++repaired;
    else FAIL() << "round " << round << ": a partial hosts file of " << found.size() << " bytes";
  }
  std::printf("killed repairs: %d left the old file, %d the new one\n", old, repaired);
}

}  // namespace
}  // namespace Kestrilon::Testing
