// On Windows: paths, environment and redirection are the machine's own (the test run's Wine prefix, a
// 64-bit Windows on which this 32-bit program runs under WOW64).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fs/fs.h"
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
}

}  // namespace
}  // namespace Kestrilon::Platform
