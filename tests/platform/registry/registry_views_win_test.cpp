// On Windows: what the registry wrote in each view, as Wine's own reg.exe (run in the same prefix) reads
// it. A plain write of this 32-bit program lands in Wow6432Node, a KEY_WOW64_64KEY one in the 64-bit view.
// And the rights deleting a tree asks for, on keys whose security descriptors grant only those.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/registry/registry.h"
#include "support/restricted_registry_key.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

// The output of a command run by the shell (cmd.exe), "" when it cannot be run.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = ::_popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[512];
  while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, count);
  ::_pclose(pipe);
  return text;
}

TEST(RegistryRegExeTest, EachViewHoldsWhatWasWrittenToIt) {
  Testing::TempMachine machine;
  RegistryKey plain, native;
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KestrilonViews", KEY_ALL_ACCESS, plain), ERROR_SUCCESS);
  ASSERT_EQ(plain.SetString(u"Written", u"plain"), ERROR_SUCCESS);
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KestrilonViews", KEY_ALL_ACCESS | KEY_WOW64_64KEY, native),
            ERROR_SUCCESS);
  ASSERT_EQ(native.SetString(u"Written", u"sixty-four"), ERROR_SUCCESS);
  EXPECT_EQ(plain.FullName(), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\KestrilonViews");
  EXPECT_EQ(native.FullName(), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\KestrilonViews");

  // /reg:64 reads the 64-bit view whichever reg.exe (32- or 64-bit) the shell starts.
  const std::string node = Output("reg query HKLM\\SOFTWARE\\Wow6432Node\\KestrilonViews /v Written /reg:64 2>&1");
  EXPECT_NE(node.find("plain"), std::string::npos) << node;
  const std::string sixtyFour = Output("reg query HKLM\\SOFTWARE\\KestrilonViews /v Written /reg:64 2>&1");
  EXPECT_NE(sixtyFour.find("sixty-four"), std::string::npos) << sixtyFour;
  const std::string thirtyTwo = Output("reg query HKLM\\SOFTWARE\\KestrilonViews /v Written /reg:32 2>&1");
  EXPECT_NE(thirtyTwo.find("plain"), std::string::npos) << thirtyTwo;
}

// A tree is deleted with no more rights than deleting needs: keys that grant only those (and setting
// values where there are values to delete) go, as on a Windows where the user may delete them.
TEST(RegistryRightsTest, ATreeGoesWithTheRightsDeletingNeedsAlone) {
  Testing::TempMachine machine;
  RegistryKey tree, key;
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KestrilonTree\\Empty\\Below", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KestrilonTree\\Valued", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(u"V", 1), ERROR_SUCCESS);
  key.Close();
  const Testing::RestrictedRegistryKey below(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KestrilonTree\\Empty\\Below", kTreeDeletionAccess);
  const Testing::RestrictedRegistryKey empty(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KestrilonTree\\Empty", kTreeDeletionAccess);
  const Testing::RestrictedRegistryKey valued(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KestrilonTree\\Valued",
                                              kTreeDeletionAccess | KEY_SET_VALUE);
  ASSERT_TRUE(below.Restricted() && empty.Restricted() && valued.Restricted());
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KestrilonTree\\Empty", KEY_ALL_ACCESS, key), ERROR_ACCESS_DENIED);

  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", kTreeDeletionAccess, tree), ERROR_SUCCESS);
  EXPECT_EQ(tree.DeleteTree(u"KestrilonTree"), ERROR_SUCCESS);
  EXPECT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KestrilonTree", KEY_READ, key), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace Kestrilon::Platform
