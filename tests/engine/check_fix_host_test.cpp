// The "host" item over a hosts file of the test's own, reached through the image's hosts link (on
// Windows: the machine's own hosts file, put back when the test ends).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <functional>

#include "engine/engine.h"
#include "engine/repair_journal.h"
#include "network_items_fixture.h"
#include "platform/journal/journal.h"
#include "platform/registry/registry.h"
#include "support/systems.h"

namespace Kestrilon::Assistant {
namespace {

using Testing::HostsImage;
using Testing::MakeGroup;

constexpr const char* kBank = "ebank.example.test";

int32_t Check(const std::string& hostsBytes, const std::string& name) {
  HostsImage image;
  image.WriteHosts(hostsBytes);
  ConfigGroup group = MakeGroup("host", {name});
  return CheckGroup(group, false);
}

TEST(CheckFixHost, ALineRedirectsANameThatFollowsItsAddressBeforeAnyComment) {
  struct Case {
    const char* hosts;
    const char* name;
    int32_t expected;
  } cases[] = {
      {"1.2.3.4 ebank.example.test\n", kBank, kFail},
      {"1.2.3.4\tebank.example.test\r\n", kBank, kFail},
      {"1.2.3.4 ebank.example.test", kBank, kFail},  // no final line end
      {"1.2.3.4 ebank.example.test # note\n", kBank, kFail},
      {"1.2.3.4 ebank.example.test #note", kBank, kFail},
      {"1.2.3.4 ebank.example.test alias\n", kBank, kFail},
      {"1.2.3.4 other ebank.example.test\n", kBank, kFail},
      {"1.2.3.4 EBANK.Example.TEST\n", kBank, kFail},
      {"1.2.3.4 ebank.example.test#note\n", kBank, kFail},
      {"::1 ebank.example.test\n", kBank, kFail},
      {"  1.2.3.4   ebank.example.test  \n", kBank, kFail},
      {"127.0.0.1 localhost\n\n1.2.3.4 ebank.example.test\n", kBank, kFail},
      {"1.2.3.4 www.ebank.example.test\n", kBank, kPass},  // a longer name ending in it
      {"1.2.3.4 ebank.example.test.evil\n", kBank, kPass},
      {"# 1.2.3.4 ebank.example.test\n", kBank, kPass},
      {"1.2.3.4 other # ebank.example.test\n", kBank, kPass},
      {"ebank.example.test 1.2.3.4\n", kBank, kPass},  // the first field is not an address
      {"1.2.3.4\n", kBank, kPass},
      {"", kBank, kPass},
      {"1.2.3.4 ebank.example.test\n", "", kPass},  // an empty name redirects nothing
      // Names are compared literally: characters of regular expressions mean themselves.
      {"1.2.3.4 ba(nk\n", "ba(nk", kFail},
      {"1.2.3.4 aab\n", "a+b", kPass},
      {"1.2.3.4 a+b\n", "a+b", kFail},
      {"1.2.3.4 ebankXexampleXtest\n", kBank, kPass},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.hosts, c.name), c.expected) << "hosts: " << c.hosts << " name: " << c.name;
}

TEST(CheckFixHost, RepairRemovesTheNameAndKeepsEverythingElseByteForByte) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"127.0.0.1 localhost\r\n1.2.3.4 ebank.example.test\r\n# end\r\n", "127.0.0.1 localhost\r\n# end\r\n"},
      {"127.0.0.1 localhost\n1.2.3.4 ebank.example.test\n# end\n", "127.0.0.1 localhost\n# end\n"},
      {"a\r\n1.2.3.4 ebank.example.test\nb\n", "a\r\nb\n"},  // each line keeps its own end
      {"127.0.0.1 localhost ebank.example.test\n", "127.0.0.1 localhost\n"},
      {"1.2.3.4 ebank.example.test\n5.6.7.8 EBANK.example.test\nkeep\n", "keep\n"},  // adjacent lines
      {"1.2.3.4 ebank.example.test alias # note\r\n", "1.2.3.4 alias # note\r\n"},
      {"1.2.3.4 other\tebank.example.test # note\n", "1.2.3.4 other # note\n"},
      {"1.2.3.4 ebank.example.test ebank.example.test x\n", "1.2.3.4 x\n"},
      {"1.2.3.4 ebank.example.test", ""},
      {"x\n1.2.3.4 ebank.example.test", "x\n"},
  };
  for (const Case& c : cases) {
    HostsImage image;
    image.WriteHosts(c.before);
    ConfigGroup group = MakeGroup("host", {kBank, "unrelated.example.test"});
    EXPECT_EQ(CheckGroup(group, false), kFail) << c.before;
    EXPECT_EQ(FixGroup(group), kPass) << c.before;
    EXPECT_EQ(image.ReadHosts(), c.after) << c.before;
    EXPECT_EQ(CheckGroup(group, false), kPass) << c.before;
  }
}

TEST(CheckFixHost, NothingToRepairLeavesTheFileAlone) {
  HostsImage image;
  image.WriteHosts("127.0.0.1 localhost\r\n");
  // A time stamp of two days ago, which a rewrite would replace.
  std::filesystem::last_write_time(image.HostsFile(),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  const auto written = std::filesystem::last_write_time(image.HostsFile());
#ifndef _WIN32
  ::chmod(image.HostsFile().c_str(), 0640);
  struct stat before {};
  ::stat(image.HostsFile().c_str(), &before);
#endif
  ConfigGroup group = MakeGroup("host", {kBank});
  EXPECT_EQ(FixGroup(group), kPass);
  EXPECT_EQ(std::filesystem::last_write_time(image.HostsFile()), written);
#ifndef _WIN32
  struct stat after {};
  ::stat(image.HostsFile().c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
#endif
}

TEST(CheckFixHost, ARepairReadsTheFileItselfAndKeepsItsMode) {
  HostsImage image;
  // A group checked earlier against another file, then a repair alone: it must work on the file as it
  // is now, never write an empty or stale text.
  image.WriteHosts("10.0.0.1 old.example.test\n");
  ConfigGroup stale = MakeGroup("host", {"old.example.test"});
  EXPECT_EQ(CheckGroup(stale, false), kFail);
  image.WriteHosts("127.0.0.1 localhost\n1.2.3.4 ebank.example.test\n10.0.0.1 old.example.test\n");
#ifndef _WIN32
  ::chmod(image.HostsFile().c_str(), 0604);
#endif
  ConfigGroup group = MakeGroup("host", {kBank});  // results 0: never checked
  EXPECT_EQ(FixGroup(group), kPass);
  EXPECT_EQ(image.ReadHosts(), "127.0.0.1 localhost\n10.0.0.1 old.example.test\n");
#ifndef _WIN32
  struct stat info {};
  ::stat(image.HostsFile().c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
#endif
}

TEST(CheckFixHost, AnUnreadableFileFailsTheCheckAndTheRepair) {
  HostsImage image;  // the link points at a file not written yet
  ConfigGroup group = MakeGroup("host", {kBank});
  EXPECT_EQ(CheckGroup(group, false), kFail);
  EXPECT_EQ(group.entries[0].result, 0);  // the group failed before its entries
  EXPECT_EQ(FixGroup(group), kFail);
  EXPECT_FALSE(std::filesystem::exists(image.HostsFile()));
}

// A clean hosts file where the 32-bit program's redirected System32 (SysWOW64) would find one, so that a
// check reading it instead of the native file passes; removed again with the folder it made.
class HostsInRedirectedFolder {
 public:
  HostsInRedirectedFolder() {
    drivers_ = Platform::ToHostPath(u"C:\\Windows\\SysWOW64\\drivers");
    if (drivers_.empty() || std::filesystem::exists(drivers_)) {
      drivers_.clear();
      return;
    }
    Testing::WriteFileText(drivers_ / "etc" / "hosts", "127.0.0.1 localhost\n");
  }
  ~HostsInRedirectedFolder() {
    std::error_code ignored;
    if (!drivers_.empty()) std::filesystem::remove_all(drivers_, ignored);
  }
  bool Written() const { return !drivers_.empty(); }

 private:
  std::filesystem::path drivers_;
};

// On Windows the profile is the machine's own (64-bit): each round reads the same native folder.
TEST(CheckFixHost, BothProfilesReadTheNativeSystemFolder) {
  for (const char* profile : {"win10-x64", "win7-x86", "winxp-x86"}) {
    HostsImage image(profile);
    image.WriteHosts("1.2.3.4 ebank.example.test\n");
    ConfigGroup group = MakeGroup("host", {kBank});
    EXPECT_EQ(CheckGroup(group, false), kFail) << profile;
  }
  HostsImage image;
  image.WriteHosts("1.2.3.4 ebank.example.test\n");
  const HostsInRedirectedFolder decoy;
  ASSERT_TRUE(decoy.Written());
  ConfigGroup group = MakeGroup("host", {kBank});
  EXPECT_EQ(CheckGroup(group, false), kFail);
}

TEST(CheckFixHost, LongLinesAndLargeFilesInLinearTime) {
  HostsImage image;
  std::string hosts = "1.2.3.4" + std::string(400'000, ' ') + "other\n#" + std::string(400'000, '#') + "\n" +
                      std::string(400'000, '\t') + "\n";
  for (int i = 0; i < 150'000; ++i) hosts += "10." + std::to_string(i % 250) + ".0.1 host" + std::to_string(i) + ".example.test\n";
  hosts += "1.2.3.4 ebank.example.test\r\n";
  hosts += "9.9.9.9 last.example.test";
  image.WriteHosts(hosts);
  ConfigGroup group = MakeGroup("host", {kBank, "host149999.example.test", "ba(nk"});
  EXPECT_EQ(CheckGroup(group, false), kFail);
  EXPECT_EQ(group.entries[0].result, kFail);
  EXPECT_EQ(group.entries[1].result, kFail);
  EXPECT_EQ(group.entries[2].result, kPass);
  group.entries.pop_back();
  ASSERT_EQ(FixGroup(group), kPass);
  std::string expected = hosts;
  const std::string line = "1.2.3.4 ebank.example.test\r\n";
  expected.erase(expected.find(line), line.size());
  const std::string other = std::to_string(149'999 % 250);
  const std::string last = "10." + other + ".0.1 host149999.example.test\n";
  expected.erase(expected.find(last), last.size());
  EXPECT_TRUE(image.ReadHosts() == expected);
}

// The reader looks at the file in 64-byte blocks and reads it in parts of 64 KiB: a line, a name or a
// comment sign that straddles either edge reads as anywhere else. Control bytes other than the blanks are
// part of a name.
TEST(CheckFixHost, LinesAcrossTheReadersBlocksAndParts) {
  HostsImage image;
  const std::string line = "1.2.3.4 ebank.example.test\n";
  for (size_t partEdge : {size_t{64}, size_t{65536}}) {
    for (size_t before = partEdge - line.size() - 2; before <= partEdge + 2; ++before) {
      // A comment line fills the file up to `before` bytes, then the redirecting line follows.
      const std::string filler = "#" + std::string(before - 2, 'x') + "\n";
      for (const char* tail : {"", "# 1.2.3.4 ebank.example.test", "1.2.3.4 #ebank.example.test\n"}) {
        image.WriteHosts(filler + line + tail);
        ConfigGroup group = MakeGroup("host", {kBank});
        EXPECT_EQ(CheckGroup(group, false), kFail) << "at " << before;
        image.WriteHosts(filler + "1.2.3.4 #" + line + tail);
        EXPECT_EQ(CheckGroup(group, false), kPass) << "at " << before;
      }
      image.WriteHosts(filler + "1.2.3.4 ebank.exa\x01mple.test");
      ConfigGroup group = MakeGroup("host", {kBank, "ebank.exa\x01mple.test"});
      EXPECT_EQ(CheckGroup(group, false), kFail) << "at " << before;
      EXPECT_EQ(group.entries[0].result, kPass) << "at " << before;
      EXPECT_EQ(group.entries[1].result, kFail) << "at " << before;
    }
  }
}

// A write that fails (here: the file size limit, as a full disk would) answers -2 and leaves the old
// file whole.
TEST(CheckFixHost, AFailedWriteLeavesTheOldFileWhole) {
#ifdef _WIN32
  // Windows has no file size limit per process: the write fails on a read-only file instead.
  HostsImage image;
  std::string hosts = "1.2.3.4 ebank.example.test\n";
  for (int i = 0; i < 2000; ++i) hosts += "10.0.0.1 host" + std::to_string(i) + ".example.test\n";
  image.WriteHosts(hosts);
  const auto besideBefore = std::distance(std::filesystem::directory_iterator(image.HostsFile().parent_path()), {});
  std::filesystem::permissions(image.HostsFile(), std::filesystem::perms::all, std::filesystem::perm_options::remove);
  ConfigGroup group = MakeGroup("host", {kBank});
  EXPECT_EQ(FixGroup(group), kFail);
  EXPECT_EQ(FixGroup(group), kFail);
  std::filesystem::permissions(image.HostsFile(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  EXPECT_TRUE(image.ReadHosts() == hosts);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(image.HostsFile().parent_path()), {}), besideBefore)
      << "a temporary file was left beside the hosts file";
#else
  HostsImage image;
  std::string hosts = "1.2.3.4 ebank.example.test\n";
  for (int i = 0; i < 2000; ++i) hosts += "10.0.0.1 host" + std::to_string(i) + ".example.test\n";
  image.WriteHosts(hosts);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ConfigGroup group = MakeGroup("host", {kBank});
    // A second repair without a check between them must not take the first one's entries as repaired.
    ::_exit(FixGroup(group) == kFail && FixGroup(group) == kFail ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a repair did not answer -2";
  EXPECT_TRUE(image.ReadHosts() == hosts);
  size_t leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(image.HostsFile().parent_path()))
    leftovers += entry.path() != image.HostsFile();
  EXPECT_EQ(leftovers, 0u) << "a temporary file was left beside the hosts file";
#endif
}

// A hosts file that is a bind mount (as in a container) cannot be renamed over: the repair writes it in
// place.
TEST(CheckFixHost, ABindMountedFileIsWrittenInPlace) {
#ifdef _WIN32
  KESTRILON_SKIP_ON_WINDOWS("bind mounts are Linux's");
#else
  HostsImage image;
  image.WriteHosts("127.0.0.1 localhost\n1.2.3.4 ebank.example.test\n");
  Testing::TempDir source("kestrilon-bind");
  Testing::WriteFileText(source / "hosts", "127.0.0.1 localhost\n1.2.3.4 ebank.example.test\n");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((source / "hosts").c_str(), image.HostsFile().c_str(), nullptr, MS_BIND, nullptr) != 0)
      ::_exit(77);
    ConfigGroup group = MakeGroup("host", {kBank});
    ::_exit(CheckGroup(group, false) == kFail && FixGroup(group) == kPass && CheckGroup(group, false) == kPass ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot bind-mount here (needs root and a mount namespace)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The write went through the mount into the mounted file.
  EXPECT_EQ(Testing::ReadFileText(source / "hosts"), "127.0.0.1 localhost\n");
#endif
}

// Makes the file read-only as each system means it (Windows: its attribute; Linux: its immutable flag,
// which root may set and which holds for root too), or undoes that; false when this machine cannot.
bool SetReadOnly(const std::filesystem::path& file, bool readOnly) {
#ifdef _WIN32
  std::error_code error;
  std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                               readOnly ? std::filesystem::perm_options::remove : std::filesystem::perm_options::add, error);
  return !error;
#else
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = readOnly ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (fd >= 0) ::close(fd);
  return done;
#endif
}

// A repair that cannot write the hosts file says why for the row, the report and the log, and leaves
// nothing in the journal: an earlier repair stays undoable after the user edits the file.
TEST(CheckFixHost, ARepairThatCannotWriteTheFileSaysWhyAndLeavesNoRecord) {
  const struct {
    const char* what;
    std::function<bool(const HostsImage&, bool)> keep;  // keeps the file from being written, or lets it be
    const char* why;
  } cases[] = {
      {"read-only", [](const HostsImage& image, bool on) { return SetReadOnly(image.HostsFile(), on); }, "HOST文件是只读文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostsImage image;
    const std::string hosts = "127.0.0.1 localhost\r\n1.2.3.4 ebank.example.test\r\n";
    image.WriteHosts(hosts);
    {
      const JournalRecord earlier("registry");
      RecordChange(RegistryValueTarget(Platform::HKEY_CURRENT_USER, u"Software\\KestrilonHostsBank", 0, u"Level"), [] {
        Platform::RegistryKey key;
        return Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER, u"Software\\KestrilonHostsBank",
                                             Platform::KEY_ALL_ACCESS, key) == 0 && key.SetDword(u"Level", 1) == 0
                   ? kPass : kFail;
      });
    }
    if (!c.keep(image, true)) {
      std::printf("skipped case %s: this machine cannot make the file so\n", c.what);
      continue;
    }
    ConfigGroup group = MakeGroup("host", {kBank});
    EXPECT_EQ(FixGroup(group), kFail);
    EXPECT_EQ(DescribeGroupFixFailure(group), c.why);
    ASSERT_TRUE(c.keep(image, false));
    EXPECT_TRUE(image.ReadHosts() == hosts);
    EXPECT_EQ(ReadRepairJournal().records.size(), 1u) << "the failed repair left a record";

    image.WriteHosts(hosts + "10.0.0.1 intranet.example.test\r\n");  // the user's own edit since
    EXPECT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
    EXPECT_EQ(image.ReadHosts(), hosts + "10.0.0.1 intranet.example.test\r\n");
  }
}

// The journal keeps the lines a repair changed and their places, not the file: a repair of a large
// block list costs what it changes, and its undo gives the file back byte for byte.
TEST(CheckFixHost, TheJournalKeepsTheChangedLinesAndUndoesByteForByte) {
  HostsImage image;
  std::string hosts = "# a block list\r\n1.2.3.4 ebank.example.test\r\n";
  for (int i = 0; i < 100'000; ++i) hosts += "0.0.0.0 ads" + std::to_string(i) + ".example.test" + (i % 3 ? "\n" : "\r\n");
  hosts += "5.6.7.8 keep.example.test EBANK.example.test # the same name\n";
  hosts += "9.9.9.9 ebank.example.test";  // no final line end
  image.WriteHosts(hosts);
  ConfigGroup group = MakeGroup("host", {kBank});
  ASSERT_EQ(FixGroup(group), kPass);
  const std::string repaired = image.ReadHosts();
  EXPECT_EQ(repaired.find("ebank.example.test"), std::string::npos);

  size_t kept = 0;
  for (const Platform::JournalStoreRecord& record : Platform::ReadJournalRecords())
    for (const std::string& text : record.texts) kept += text.size();
  EXPECT_LT(kept, 2048u) << "the journal kept more than the changed lines";
  const RepairJournalInfo journal = ReadRepairJournal();
  ASSERT_EQ(journal.records.size(), 1u);
  EXPECT_EQ(journal.records[0].changes,
            std::vector<std::string>{"the hosts file: line 2 \"1.2.3.4 ebank.example.test\" removed; line 100003 "
                                     "\"5.6.7.8 keep.example.test EBANK.example.test # the same name\" -> \"5.6.7.8 "
                                     "keep.example.test # the same name\"; line 100004 \"9.9.9.9 ebank.example.test\" removed"});

  // Changed since: refused, and nothing is written.
  image.WriteHosts(repaired + "\n");
  EXPECT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Refused);
  EXPECT_TRUE(image.ReadHosts() == repaired + "\n");
  image.WriteHosts(repaired);
  ASSERT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
  EXPECT_TRUE(image.ReadHosts() == hosts) << "the file is not back byte for byte";
}

}  // namespace
}  // namespace Kestrilon::Assistant
