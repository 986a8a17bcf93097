// The file, process and path helpers on Windows, on the machine itself (the test run's Wine prefix). The
// helper program of the process tests (child_helper.exe beside this test) is the program they start.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/bytes/bytes.h"
#include "platform/fs/fs.h"
#include "platform/pe/pe.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "support/restricted_registry_key.h"
#include "support/saved_registry.h"
#include "support/temp_dir.h"
#include "util/file_helpers.h"

namespace Kestrilon::Util {
namespace {

namespace fs = std::filesystem;
using namespace Platform;
using Testing::ReadFileText;
using Testing::WriteFileText;

std::u16string W(const fs::path& path) { return path.u16string(); }
fs::path Helper() { return ModuleFileName().parent_path() / "child_helper.exe"; }
std::u16string Quoted(const fs::path& path) { return u"\"" + W(path) + u"\""; }

size_t EntriesIn(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The moves recorded for Windows' next start (Session Manager's PendingFileRenameOperations).
std::u16string PendingMoves() {
  RegistryKey key;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", KEY_READ, key) !=
      ERROR_SUCCESS)
    return {};
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.QueryValue(u"PendingFileRenameOperations", &type, data) != ERROR_SUCCESS) return {};
  return FromUtf16LeBytes(data.data(), data.size());
}

class FileHelpers : public ::testing::Test {
 protected:
  Testing::TempDir temp_;
};

TEST_F(FileHelpers, WritesAndReadsWholeFilesInPlaceOfTheOld) {
  const std::string bytes("MZ\0\x01\xff binary\r\n", 14);
  const fs::path file = temp_ / "Bank" / "cache.bin";
  EXPECT_EQ(WriteWholeFile(W(file), bytes), HResultFromWin32(ERROR_PATH_NOT_FOUND));
  fs::create_directories(file.parent_path());
  ASSERT_EQ(WriteWholeFile(W(file), bytes), S_OK);
  std::string read = "stale";
  EXPECT_EQ(ReadWholeFile(AsciiLower(W(file)), read), S_OK);  // Windows paths regardless of case
  EXPECT_EQ(read, bytes);
  ASSERT_EQ(WriteWholeFile(W(file), "short"), S_OK);
  EXPECT_EQ(ReadFileText(file), "short");
  EXPECT_EQ(EntriesIn(file.parent_path()), 1u);  // no temporary left behind

  EXPECT_EQ(ReadWholeFile(W(temp_ / "missing.xml"), read), HResultFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(WriteWholeFile(W(temp_.Path()), "x"), HResultFromWin32(ERROR_ACCESS_DENIED));  // a folder
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove);  // read-only
  EXPECT_EQ(WriteWholeFile(W(file), "changed"), HResultFromWin32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadFileText(file), "short");
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

// A running program cannot be replaced on Windows, but it can be moved aside: the new file takes its
// place, and the old one is left for Windows to delete at its next start.
TEST_F(FileHelpers, MoveIntoPlaceReplacesEvenARunningProgram) {
  const fs::path target = temp_ / "assistant.exe";
  const fs::path download = temp_ / "assistant.exe.download";
  WriteFileText(target, "old");
  EXPECT_EQ(MoveIntoPlace(W(download), W(target)), E_FAIL);
  WriteFileText(download, "new");
  EXPECT_EQ(MoveIntoPlace(W(download), W(target)), S_OK);
  EXPECT_EQ(ReadFileText(target), "new");
  EXPECT_FALSE(fs::exists(download));

  const fs::path program = temp_ / "SysTray.exe";
  fs::copy_file(Helper(), program);
  ChildProcess running;
  ASSERT_TRUE(ChildProcess::Start({ToUtf8(W(program)), "sleep", "3000"}, {}, &running));
  fs::copy_file(Helper(), temp_ / "SysTray.exe.download");
  EXPECT_EQ(MoveIntoPlace(W(temp_ / "SysTray.exe.download"), W(program)), S_OK);
  EXPECT_TRUE(fs::exists(program));
  EXPECT_TRUE(fs::exists(temp_ / "SysTray.exe.old"));
  EXPECT_NE(PendingMoves().find(W(temp_ / "SysTray.exe.old")), std::u16string::npos);
  EXPECT_EQ(ApplyPendingFileRenames(), 0);  // Windows carries them out, at its start
  EXPECT_EQ(LaunchProcess(Quoted(program) + u" exit 6", true, false), 6);  // the new program
  EXPECT_EQ(running.WaitForExit(), 0);
}

TEST_F(FileHelpers, LaunchWaitsForExitCodesOrTheWholeTree) {
  EXPECT_EQ(LaunchProcess(Quoted(Helper()) + u" exit 5", true, false), 5);
  EXPECT_EQ(LaunchProcess(Quoted(Helper()) + u" sleep 500", false, false), 0);  // running counts as 0
  EXPECT_EQ(LaunchProcess(u"cmd /c exit 3", true, false), 3);  // found in the system folder
  EXPECT_EQ(LaunchProcess(u"kestrilon-no-such-program", true, false), -1);
  EXPECT_EQ(LaunchProcess(u"cmd /c exit 3 " + std::u16string(520, u'x'), true, false), -1);  // does not fit

  const fs::path marker = temp_ / "grandchild-done";
  EXPECT_EQ(LaunchProcessAndWaitForTree(Quoted(Helper()) + u" handover " + Quoted(marker)), 3);
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(FileHelpers, ShellExecuteRunsWhatHasAProgram) {
  const fs::path out = temp_ / "out";
  EXPECT_EQ(ShellExecuteAndWait(Quoted(Helper()), u"args " + Quoted(out) + u" \"two words\" x"), 0);
  EXPECT_EQ(ReadFileText(out), "two words|x");
  WriteFileText(temp_ / "setup.bat", "@exit 4\r\n");
  EXPECT_EQ(ShellExecuteAndWait(W(temp_ / "setup.bat"), u""), 4);
  WriteFileText(temp_ / "data.kestrilon-unknown", "no program opens this");
  EXPECT_EQ(ShellExecuteAndWait(W(temp_ / "data.kestrilon-unknown"), u""), -1);
  EXPECT_EQ(ShellExecuteAndWait(W(temp_ / "missing.exe"), u""), -1);
}

TEST_F(FileHelpers, PathsExpansionDownloadsAndVersions) {
  const std::u16string windir = GetWindowsEnvironmentVariable(u"windir").value_or(u"");
  EXPECT_EQ(ExpandEnvironmentPath(u"%windir%\\system32\\drivers\\etc\\hosts"), windir + u"\\system32\\drivers\\etc\\hosts");
  EXPECT_EQ(ExpandEnvironmentPath(u"%windir%\\" + std::u16string(300, u'a')), u"");

  const fs::path folder = ModuleFileName().parent_path() / "Download";
  fs::remove_all(folder);
  const std::u16string target = DownloadTargetPath(u"https://bank.example/tools/setup.exe");
  EXPECT_TRUE(fs::equivalent(ToHostPath(target).parent_path(), folder));
  EXPECT_EQ(DownloadTargetPath(u"https://bank.example/.."), u"");
  fs::remove_all(folder);

  FixedFileInfo info;
  ASSERT_TRUE(WritePeWithVersion(temp_ / "bank.dll", MakeFixedFileInfo(3, 1, 4, 1), false));
  ASSERT_TRUE(ReadFileVersion(W(temp_ / "bank.dll"), &info));
  EXPECT_EQ(FileVersionText(info), "3.1.4.1");
  EXPECT_FALSE(ReadFileVersion(W(temp_ / "missing.dll"), &info));

  // The 32-bit program on 64-bit Windows: the pair switches the thread's redirection off and back on.
  ASSERT_TRUE(DisableWow64Redirection());
  EXPECT_TRUE(IsFsRedirectionDisabled());
  ASSERT_TRUE(RevertWow64Redirection());
  EXPECT_FALSE(IsFsRedirectionDisabled());
}

// The browser's App Paths entry is the machine's, which a user may only read: it is read with no more.
TEST_F(FileHelpers, TheBrowsersAppPathsEntryIsReadWithReadRightsAlone) {
  const std::u16string appPaths = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";
  const Testing::RemovedRegistryKey made(HKEY_LOCAL_MACHINE, appPaths);
  const Testing::SavedRegistryValue saved(HKEY_LOCAL_MACHINE, appPaths, u"");
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, appPaths, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"", W(Helper())), ERROR_SUCCESS);
  key.Close();
  const Testing::RestrictedRegistryKey readOnly(HKEY_LOCAL_MACHINE, appPaths, KEY_READ);
  ASSERT_TRUE(readOnly.Restricted());
  EXPECT_EQ(InternetExplorerPath(), W(Helper()));
}

}  // namespace
}  // namespace Kestrilon::Util
