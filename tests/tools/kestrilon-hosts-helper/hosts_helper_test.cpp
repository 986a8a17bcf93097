// kestrilon-hosts-helper, the built binary, on a hosts file of the test's own (never /etc/hosts): the one
// operation it accepts, done atomically, and everything else refused with the file left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

  static constexpr const char* kOriginal =
      "127.0.0.1\tlocalhost\r\n# 网银\r\n10.1.2.3  bank.example\twww.bank.example  # planted\r\n::1 localhost\r\n"
      "10.9.9.9 pay.bank.example";
  TempDir temp_;
  fs::path etc_ = temp_ / "etc";
  fs::path hosts_ = etc_ / "hosts";
};

TEST_F(HostsHelperTest, ReplacesTheHostsFileWholeByRenameKeepingItsMode) {
  struct stat before {};
  ASSERT_EQ(::stat(hosts_.c_str(), &before), 0);
  const std::string content = "127.0.0.1\tlocalhost\r\n# 网银\r\n::1 localhost\r\n10.9.9.9 pay.bank.example";
  const ShellRun run = Run({"replace-hosts", hosts_.string()}, content);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(ReadText(hosts_), content);
  struct stat after {};
  ASSERT_EQ(::stat(hosts_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one, never half written
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"hosts"});

  EXPECT_EQ(Run({"replace-hosts", hosts_.string()}, "").status, 0);  // every line removed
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
      {"a redirect added", {"replace-hosts", hosts_.string()}, std::string(kOriginal) + "\n10.6.6.6 bank.example\n", {}},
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

// The one change accepted: the current file with whole lines, or names on a line, taken away; every
// other line as it was, in order. Line ends may change. Anything else could plant a redirect.
TEST_F(HostsHelperTest, AcceptsOnlyTheCurrentFileWithLinesOrNamesRemoved) {
  const struct {
    const char* what;
    std::string content;
    bool accepted;
  } cases[] = {
      {"the file as it is", kOriginal, true},
      {"a line removed",
       "127.0.0.1\tlocalhost\r\n# 网银\r\n::1 localhost\r\n10.9.9.9 pay.bank.example", true},
      {"a name removed, the rest of its line kept",
       "127.0.0.1\tlocalhost\r\n# 网银\r\n10.1.2.3\twww.bank.example  # planted\r\n::1 localhost\r\n"
       "10.9.9.9 pay.bank.example",
       true},
      {"the other name removed",
       "127.0.0.1\tlocalhost\r\n# 网银\r\n10.1.2.3  bank.example  # planted\r\n::1 localhost\r\n10.9.9.9 pay.bank.example",
       true},
      {"line ends changed, a last line end added",
       "127.0.0.1\tlocalhost\n# 网银\n10.1.2.3  bank.example\twww.bank.example  # planted\n::1 localhost\n"
       "10.9.9.9 pay.bank.example\n",
       true},
      {"every line removed", "", true},
      {"a line added", std::string(kOriginal) + "\n10.6.6.6 login.bank.example", false},
      {"a line added in between", "127.0.0.1\tlocalhost\r\n10.6.6.6 bank.example\r\n::1 localhost\r\n", false},
      {"an address changed", "127.0.0.1\tlocalhost\r\n10.6.6.6  bank.example\twww.bank.example  # planted\r\n", false},
      {"a name changed", "127.0.0.1\tlocalhost\r\n10.1.2.3  bank.example\twww.bank.example.evil  # planted\r\n", false},
      {"a name added", "127.0.0.1\tlocalhost bank.example\r\n", false},
      {"a comment made a line", "127.0.0.1\tlocalhost\r\n网银\r\n", false},
      {"a comment cut off", "10.1.2.3  bank.example\twww.bank.example\r\n", false},
      {"lines swapped", "::1 localhost\r\n127.0.0.1\tlocalhost\r\n", false},
      {"a line given twice", "127.0.0.1\tlocalhost\r\n127.0.0.1\tlocalhost\r\n", false},
      {"a line split", "127.0.0.1\r\nlocalhost\r\n", false},
      {"blanks changed", "127.0.0.1 localhost\r\n", false},
  };
  for (const auto& c : cases) {
    WriteText(hosts_, kOriginal);
    const ShellRun run = Run({"replace-hosts", hosts_.string()}, c.content);
    EXPECT_EQ(run.status, c.accepted ? 0 : kRefused) << c.what << ": " << run.errors;
    EXPECT_EQ(ReadText(hosts_), c.accepted ? c.content : std::string(kOriginal)) << c.what;
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"hosts"}) << c.what;
  }
}

// A helper killed between writing its new file and renaming it leaves the file behind; the next run
// removes those of writers that are gone, and leaves a live writer's alone.
TEST_F(HostsHelperTest, RemovesTheNewFilesOfKilledHelpers) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string stale = ".hosts.kestrilon-" + std::to_string(gone) + "-0123456789abcdef";
  const std::string live = ".hosts.kestrilon-" + std::to_string(::getpid()) + "-0123456789abcdef";
  WriteText(etc_ / stale, "10.6.6.6 bank.example\n");
  WriteText(etc_ / live, "10.6.6.6 bank.example\n");
  const ShellRun run = Run({"replace-hosts", hosts_.string()}, "127.0.0.1\tlocalhost\r\n");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{live, "hosts"}));
}

// A hosts file bind-mounted from a full file system (as a container's /etc/hosts is): the rename over it
// is refused, so it is rewritten in place. A text that needs more room than there is is refused before
// the old text is touched; a shorter one is written. Run in a mount namespace of its own, so nothing
// stays mounted: a small tmpfs holds the real file and is filled up, the test's hosts file is bound to it.
TEST_F(HostsHelperTest, InPlaceOnAFullDiskTheOldFileStaysWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // One memory page of text: any longer text needs a page more.
  std::string original;
  for (int i = 0; original.size() < 4096 - 32; ++i) original += "10.0.0." + std::to_string(i % 250) + " host" + std::to_string(i) + "\n";
  original += std::string(4096 - original.size() - 1, '#') + "\n";
  std::string longer;  // the same lines with CR LF
  for (char c : original) longer += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string shorter = original.substr(original.find('\n') + 1);  // the first line removed
  const std::filesystem::path disk = temp_ / "disk";
  const std::filesystem::path after = temp_ / "after";
  std::filesystem::create_directories(disk);
  WriteText(temp_ / "original", original);
  const struct {
    const char* what;
    const std::string& content;
    bool fill;
    int status;
  } cases[] = {{"longer, disk full", longer, true, 2}, {"shorter, disk full", shorter, true, 0},
               {"longer, room enough", longer, false, 0}};
  for (const auto& c : cases) {
    WriteText(temp_ / "input", c.content);
    const std::string script =
        "/usr/bin/mount -t tmpfs -o size=64k tmpfs '" + disk.string() + "' || exit 99\n"
        "/bin/cp '" + (temp_ / "original").string() + "' '" + (disk / "hosts").string() + "'\n" +
        (c.fill ? "/bin/cat /dev/zero > '" + (disk / "filler").string() + "' 2>/dev/null\n" : std::string()) +
        "/usr/bin/mount --bind '" + (disk / "hosts").string() + "' '" + hosts_.string() + "' || exit 99\n"
        "KESTRILON_HOSTS_HELPER_FILE='" + hosts_.string() + "' '" +
        (BuiltShell().parent_path() / "kestrilon-hosts-helper").string() + "' replace-hosts '" + hosts_.string() +
        "' < '" + (temp_ / "input").string() + "'\n"
        "status=$?\n/bin/cp '" + (disk / "hosts").string() + "' '" + after.string() + "'\nexit $status\n";
    const ShellRun run = RunShell("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script}, "");
    if (run.status == 99) GTEST_SKIP() << "no mount namespace of its own here: " << run.errors;
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.errors;
    EXPECT_EQ(ReadText(after), c.status == 0 ? c.content : original) << c.what;
    EXPECT_EQ(ReadText(hosts_), kOriginal) << c.what;  // the test's own file under the mount was never touched
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"hosts"}) << c.what;
  }
}

}  // namespace
}  // namespace Kestrilon::Testing
