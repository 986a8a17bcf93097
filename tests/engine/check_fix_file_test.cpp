// "file" entries: the check at the expanded path in the entry's view, and the repair, which puts only a
// complete, verified download in place.
#include <gtest/gtest.h>

#include <thread>

#include "config/config.h"
#include "engine/engine.h"
#include "platform/fs/fs.h"
#include "support/http_test_server.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"
#include "util/digest.h"

namespace Kestrilon::Assistant {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFileText;
using Testing::WriteFileText;

constexpr const char* kOld = "old content";
constexpr const char* kNew = "new content";

class CheckFixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Route("/files/new.dat", [](const Testing::TestHttpRequest&, Testing::TestHttpResponse& response) {
      response.body = kNew;
    });
    server_.Route("/files/error.dat", [](const Testing::TestHttpRequest&, Testing::TestHttpResponse& response) {
      response.body = "<html>maintenance</html>";  // an error page served with 200
    });
    server_.Route("/files/short.dat", [](const Testing::TestHttpRequest&, Testing::TestHttpResponse& response) {
      response.body = "new";
      response.announcedLength = 100;  // the body breaks off
    });
    ASSERT_TRUE(server_.Start());
    Config::TheConfiguration().Clear();
    Config::TheConfiguration().SetDocumentAttribute("base", server_.Url("/"));
  }

  static ConfigEntry Entry(const std::string& path, std::map<std::string, std::string> attributes) {
    ConfigEntry entry;
    entry.text = path;
    for (auto& [name, value] : attributes) entry.attributes.Set(name, value);
    return entry;
  }

  Testing::TempMachine machine_;  // win10-x64: the program is a 32-bit process on 64-bit Windows
  Testing::HttpTestServer server_;
};

TEST_F(CheckFixFileTest, RepairReplacesOnlyWithACompleteVerifiedDownload) {
  ICheckFix* item = GetCheckFix("file");
  ASSERT_NE(item, nullptr);
  const std::string newMd5 = Util::Md5Hex(kNew);
  struct Case {
    const char* name;
    std::map<std::string, std::string> attributes;
    int32_t checkBefore, fix;
    const char* contentAfter;
  } cases[] = {
      {"no remote", {{"md5", newMd5}}, kDifferent, kNotSupported, kOld},
      {"relative remote", {{"md5", newMd5}, {"remote", "files/new.dat"}}, kDifferent, kPass, kNew},
      {"absolute remote, no digest", {{"remote", server_.Url("/files/new.dat")}}, kPass, kPass, kNew},
      {"error page", {{"md5", newMd5}, {"remote", "files/error.dat"}}, kDifferent, kFail, kOld},
      {"broken-off body", {{"remote", "files/short.dat"}}, kPass, kFail, kOld},
      {"error status", {{"remote", "files/missing.dat"}}, kPass, kFail, kOld},
  };
  const fs::path target = machine_.DriveC("Bank/target.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(target, kOld);
    // A leftover of an interrupted attempt must not be taken for this download.
    WriteFileText(target.string() + ".download", "stale");
    ConfigEntry entry = Entry("C:\\Bank\\target.dat", c.attributes);
    EXPECT_EQ(item->CheckEntry(entry), c.checkBefore);
    EXPECT_EQ(item->FixEntry(entry), c.fix);
    EXPECT_EQ(ReadFileText(target), c.contentAfter);
    EXPECT_EQ(fs::exists(target.string() + ".download"), c.fix == kNotSupported);  // untouched without remote
  }
}

TEST_F(CheckFixFileTest, PathsExpandAndFollowTheEntrysView) {
  ICheckFix* item = GetCheckFix("file");
  const std::string newMd5 = Util::Md5Hex(kNew);
  // %windir% is expanded for the check and the repair; a missing file's folder is made.
  ConfigEntry windir = Entry("%windir%\\Bank\\w.dat", {{"md5", newMd5}, {"remote", "files/new.dat"}});
  EXPECT_EQ(item->CheckEntry(windir), kFail);
  EXPECT_EQ(item->FixEntry(windir), kPass);
  EXPECT_EQ(ReadFileText(machine_.DriveC("Windows/Bank/w.dat")), kNew);
  EXPECT_EQ(item->CheckEntry(windir), kPass);

  // bit="64": the native System32, not the 32-bit program's SysWOW64.
  ConfigEntry native = Entry("C:\\Windows\\System32\\bank64.dat", {{"bit", "64"}, {"md5", newMd5}, {"remote", "files/new.dat"}});
  EXPECT_EQ(item->CheckEntry(native), kFail);
  EXPECT_EQ(item->FixEntry(native), kPass);
  EXPECT_EQ(ReadFileText(machine_.DriveC("Windows/System32/bank64.dat")), kNew);
  EXPECT_FALSE(fs::exists(machine_.DriveC("Windows/SysWOW64/bank64.dat")));
  EXPECT_EQ(item->CheckEntry(native), kPass);
  // Without bit the 32-bit program looks in SysWOW64, where the file is not.
  ConfigEntry redirected = Entry("C:\\Windows\\System32\\bank64.dat", {{"md5", newMd5}});
  EXPECT_EQ(item->CheckEntry(redirected), kFail);
}

// What the download's progress callback saw of its thread's file-system redirection.
struct RedirectionSeen {
  std::thread::id thread;
  int calls = 0;
  int callsWithRedirectionOff = 0;
};
RedirectionSeen redirectionSeen;
void RecordRedirection(const Network::DownloadProgress&) {
  if (std::this_thread::get_id() != redirectionSeen.thread) return;
  ++redirectionSeen.calls;
  if (Platform::IsFsRedirectionDisabled()) ++redirectionSeen.callsWithRedirectionOff;
}

// A 64-bit entry's repair switches the redirection off around its calls on the file alone: the
// download, like a digest, a journal write or a process start, runs with it on, since Windows loads no
// library for the thread while it is off (and a delayed load that failed then stays failed).
TEST_F(CheckFixFileTest, TheDownloadOfA64BitEntryRunsWithTheRedirectionOn) {
  ConfigEntry native = Entry("C:\\Windows\\System32\\bank64.dat", {{"bit", "64"}, {"md5", Util::Md5Hex(kNew)}, {"remote", "files/new.dat"}});
  RegisterProgressCallback(ProgressCallbackId::Install, &RecordRedirection);
  SetProgressHook(native, ProgressCallbackId::Install);
  redirectionSeen = RedirectionSeen{std::this_thread::get_id()};
  EXPECT_EQ(GetCheckFix("file")->FixEntry(native), kPass);
  RegisterProgressCallback(ProgressCallbackId::Install, nullptr);
  EXPECT_GT(redirectionSeen.calls, 0) << "the download reports on the repair's thread";
  EXPECT_EQ(redirectionSeen.callsWithRedirectionOff, 0);
  EXPECT_FALSE(Platform::IsFsRedirectionDisabled());
  EXPECT_EQ(ReadFileText(machine_.DriveC("Windows/System32/bank64.dat")), kNew) << "yet the file is the native folder's";
}

// The journal keeps the file a repair replaced and undoes in the view the repair used: the replaced
// file comes back, the one put into the native System32 goes again.
TEST_F(CheckFixFileTest, UndoingTheRepairPutsBackTheFileItReplaced) {
  const std::string newMd5 = Util::Md5Hex(kNew);
  WriteFileText(machine_.DriveC("Bank/target.dat"), kOld);
  WriteFileText(machine_.DriveC("Windows/SysWOW64/bank64.dat"), kOld);
  ConfigGroup files;
  files.type = "file";
  files.entries = {Entry("C:\\Bank\\target.dat", {{"md5", newMd5}, {"remote", "files/new.dat"}}),
                   Entry("C:\\Windows\\System32\\bank64.dat", {{"bit", "64"}, {"md5", newMd5}, {"remote", "files/new.dat"}})};
  ASSERT_EQ(FixGroup(files), kPass);
  ASSERT_EQ(ReadFileText(machine_.DriveC("Windows/System32/bank64.dat")), kNew);
  EXPECT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
  EXPECT_EQ(ReadFileText(machine_.DriveC("Bank/target.dat")), kOld);
  EXPECT_FALSE(fs::exists(machine_.DriveC("Windows/System32/bank64.dat")));
  EXPECT_EQ(ReadFileText(machine_.DriveC("Windows/SysWOW64/bank64.dat")), kOld);
}

TEST(CheckFixFileOn32BitWindows, EntriesForOnly64BitWindowsPass) {
  KESTRILON_SKIP_ON_WINDOWS("needs 32-bit Windows; the test's machine is 64-bit");
  Testing::TempMachine machine("win7-x86");
  ConfigEntry entry;
  entry.text = "C:\\nowhere\\missing.dat";
  entry.attributes.Set("bit", "32");
  EXPECT_EQ(GetCheckFix("file")->CheckEntry(entry), kPass);
}

}  // namespace
}  // namespace Kestrilon::Assistant
