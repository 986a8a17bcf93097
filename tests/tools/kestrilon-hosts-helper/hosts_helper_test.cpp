// kestrilon-hosts-helper, the built binary, on a hosts file of the test's own (never /etc/hosts): the one
// operation it accepts, done atomically, and everything else refused with the file left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "tools/kestrilon-shell/shell_runner.h"

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRefused = 1;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class HostsHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(etc_);
    WriteText(hosts_, kOriginal);
    fs::permissions(hosts_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  }

  ShellRun Run(const std::vector<std::string>& arguments, const std::string& input,
               std::vector<std::string> environment = {}) {
    environment.push_back("KESTRILON_HOSTS_HELPER_FILE=" + hosts_.string());
    return RunShell(BuiltShell().parent_path() / "kestrilon-hosts-helper", arguments, input, environment);
  }

  // Nothing but the hosts file and what the test put there is left in its folder.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(etc_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static constexpr const char* kOriginal = "127.0.0.1\tlocalhost\n";
  TempDir temp_;
  fs::path etc_ = temp_ / "etc";
  fs::path hosts_ = etc_ / "hosts";
};

TEST_F(HostsHelperTest, ReplacesTheHostsFileWholeByRenameKeepingItsMode) {
  struct stat before {};
  ASSERT_EQ(::stat(hosts_.c_str(), &before), 0);
  const std::string content = "127.0.0.1\tlocalhost\r\n# 网银\n10.1.2.3\tbank.example\n";
  const ShellRun run = Run({"replace-hosts", hosts_.string()}, content);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(ReadText(hosts_), content);
  struct stat after {};
  ASSERT_EQ(::stat(hosts_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one, never half written
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"hosts"});

  EXPECT_EQ(Run({"replace-hosts", hosts_.string()}, "").status, 0);  // an empty hosts file is a hosts file
  EXPECT_EQ(ReadText(hosts_), "");
}

TEST_F(HostsHelperTest, RefusesEveryOtherRequest) {
  const std::string other = (etc_ / "passwd").string();
  WriteText(other, "root:x:0:0\n");
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
    std::vector<std::string> environment;
  } cases[] = {
      {"no operation", {}, "x\n", {}},
      {"another operation", {"write-file", hosts_.string()}, "x\n", {}},
      {"another path", {"replace-hosts", other}, "x\n", {}},
      {"the same file by another name", {"replace-hosts", (etc_ / "." / "hosts").string()}, "x\n", {}},
      {"a relative path", {"replace-hosts", "hosts"}, "x\n", {}},
      {"more arguments", {"replace-hosts", hosts_.string(), other}, "x\n", {}},
      {"content larger than 16 MiB", {"replace-hosts", hosts_.string()}, std::string(16 * 1024 * 1024 + 1, 'a'), {}},
      {"a NUL byte", {"replace-hosts", hosts_.string()}, std::string("127.0.0.1 a\0b\n", 14), {}},
      {"another control byte", {"replace-hosts", hosts_.string()}, "127.0.0.1 a\x1b[2J\n", {}},
      // Started through pkexec the helper knows only /etc/hosts: a test's file is another path then.
      {"a file of one's own when elevated", {"replace-hosts", hosts_.string()}, "x\n", {"PKEXEC_UID=1000"}},
  };
  for (const auto& c : cases) {
    const ShellRun run = Run(c.arguments, c.input, c.environment);
    EXPECT_EQ(run.status, kRefused) << c.what << ": " << run.errors;
    EXPECT_NE(run.errors.find("refused"), std::string::npos) << c.what;
    EXPECT_EQ(ReadText(hosts_), kOriginal) << c.what;
  }
  EXPECT_EQ(ReadText(other), "root:x:0:0\n");
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"hosts", "passwd"}));
}

// A link put where the hosts file was is refused, not followed: the file it points at keeps its text.
TEST_F(HostsHelperTest, ALinkInPlaceOfTheHostsFileIsNeverFollowed) {
  const fs::path victim = temp_ / "victim";
  WriteText(victim, "keep me\n");
  fs::remove(hosts_);
  fs::create_symlink(victim, hosts_);
  const ShellRun run = Run({"replace-hosts", hosts_.string()}, "0.0.0.0 bank.example\n");
  EXPECT_EQ(run.status, kRefused) << run.errors;
  EXPECT_EQ(ReadText(victim), "keep me\n");
  EXPECT_TRUE(fs::is_symlink(hosts_));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"hosts"});
}

}  // namespace
}  // namespace Kestrilon::Testing
