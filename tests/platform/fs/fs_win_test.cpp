// On Windows: paths, environment and redirection are the machine's own (the test run's Wine prefix, a
// 64-bit Windows on which this 32-bit program runs under WOW64).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

std::u16string Windir() { return GetWindowsEnvironmentVariable(u"windir").value_or(u""); }

TEST(WindowsFilesTest, EnvironmentAndExpansion) {
  const std::u16string windir = Windir();
  ASSERT_FALSE(windir.empty());
  EXPECT_EQ(GetWindowsEnvironmentVariable(u"WINDIR"), windir);  // names without regard to case
  EXPECT_FALSE(GetWindowsEnvironmentVariable(u"KESTRILON_SURELY_UNSET"));
  EXPECT_FALSE(GetWindowsEnvironmentVariable(u""));
  // A 32-bit program sees the 32-bit program folder, as on Windows.
  EXPECT_EQ(GetWindowsEnvironmentVariable(u"ProgramFiles"), GetWindowsEnvironmentVariable(u"ProgramFiles(x86)"));

  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"%windir%\\system32\\drivers\\etc\\hosts", windir + u"\\system32\\drivers\\etc\\hosts"},
      {u"%WINDIR%%windir%", windir + windir},
      {u"%NoSuchName%\\x", u"%NoSuchName%\\x"},
      {u"100%", u"100%"},
      {u"a % b", u"a % b"},
      {u"", u""},
      {u"no variables", u"no variables"},
      {u"%windir%" + std::u16string(600, u'x'), windir + std::u16string(600, u'x')},  // longer than a first guess
  };
  for (const auto& [text, expanded] : cases) EXPECT_EQ(ExpandEnvironmentStrings(text), expanded) << ToUtf8(text);
}

TEST(WindowsFilesTest, System32IsRedirectedUntilTheThreadSwitchesItOff) {
  ASSERT_TRUE(IsWow64Process());
  const std::u16string windir = Windir();
  const fs::path system32 = ToHostPath(windir + u"\\System32");
  const fs::path sysWow64 = ToHostPath(windir + u"\\SysWOW64");
  const fs::path name = "kestrilon-redirection.txt";
  std::error_code ignored;

  std::ofstream(system32 / name) << "redirected";
  EXPECT_TRUE(fs::exists(sysWow64 / name));  // the 32-bit program's System32 is SysWOW64

  void* oldValue = nullptr;
  ASSERT_TRUE(Wow64DisableFsRedirection(&oldValue));
  EXPECT_TRUE(IsFsRedirectionDisabled());
  EXPECT_FALSE(fs::exists(system32 / name));  // the real System32
  std::ofstream(system32 / name) << "native";
  fs::remove(system32 / name, ignored);
  ASSERT_TRUE(Wow64RevertFsRedirection(oldValue));
  EXPECT_FALSE(IsFsRedirectionDisabled());
  EXPECT_TRUE(fs::exists(system32 / name));
  fs::remove(sysWow64 / name, ignored);
}

TEST(WindowsFilesTest, ProgramAndKnownFolders) {
  const fs::path program = ModuleFileName();
  EXPECT_EQ(program.filename(), "platform_fs_tests.exe");
  EXPECT_TRUE(fs::exists(program));
  EXPECT_EQ(ToHostPath(ToWindowsPath(program)), program);

  const std::u16string cache = InternetCacheFolder();
  EXPECT_FALSE(cache.empty());
  EXPECT_LT(cache.size(), kMaxPathChars);
  EXPECT_EQ(cache.find(u"%"), std::u16string::npos);  // expanded

  // The shell's other folders from its registry keys, expanded as the shell does.
  const std::u16string documents = UserShellFolder(u"Personal");
  EXPECT_FALSE(documents.empty());
  EXPECT_EQ(documents.find(u"%"), std::u16string::npos);
  EXPECT_EQ(UserShellFolder(u"Kestrilon No Such Folder"), u"");
  EXPECT_EQ(FileUrl(fs::path(L"C:\\Bank Files\\\u4e2d.txt")), "file:///C:/Bank%20Files/%E4%B8%AD.txt");
}

// A move left for Windows' next start joins Session Manager's list, which Windows carries out itself.
TEST(WindowsFilesTest, MovesAtRestartAreLeftToWindows) {
  const fs::path folder = fs::temp_directory_path() / "kestrilon-restart-moves";
  fs::create_directories(folder);
  std::ofstream(folder / "new.exe") << "new";
  const fs::path target = folder / "old.exe";
  ASSERT_TRUE(MoveFileAtRestart(folder / "new.exe", &target));
  ASSERT_TRUE(MoveFileAtRestart(folder / "gone.exe", nullptr));
  EXPECT_EQ(ApplyMovesAtRestart(), 0);
  EXPECT_TRUE(fs::exists(folder / "new.exe"));  // nothing moves before Windows starts again

  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", KEY_READ,
                              key),
            ERROR_SUCCESS);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(key.QueryValue(u"PendingFileRenameOperations", &type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  const std::u16string list = FromUtf16LeBytes(data.data(), data.size());
  for (const char* name : {"new.exe", "old.exe", "gone.exe"})
    EXPECT_NE(list.find((folder / name).u16string()), std::u16string::npos) << name;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace Kestrilon::Platform
