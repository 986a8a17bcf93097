// The 32- and 64-bit views, the merged HKCR and the user-then-machine lookup, on each profile.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "support/systems.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

// True only when the key opens and a DWORD value of that name reads back. Any failure gives false.
// A view of 0 adds neither WOW64 flag.
bool HasValue(RegistryRoot root, std::u16string_view path, std::u16string_view name, uint32_t view = 0) {
  RegistryKey key;
  uint32_t value = 0;
  return RegistryKey::Open(root, path, KEY_READ | view, key) == ERROR_SUCCESS && key.GetDword(name, value) == ERROR_SUCCESS;
}

// An ASSERT failing in this void helper returns only from the helper, and the calling test goes
// on. The path is narrowed character by character just for the failure message.
void Write(RegistryRoot root, std::u16string_view path, std::u16string_view name, uint32_t view = 0) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(root, path, KEY_ALL_ACCESS | view, key), ERROR_SUCCESS) << std::string(path.begin(), path.end());
  ASSERT_EQ(key.SetDword(name, 1), ERROR_SUCCESS);
}

TEST(RegistryViewTest, ThirtyTwoBitProgramOn64BitWindowsSeesWow6432Node) {
  Testing::TempMachine machine("win10-x64");
  // A write with no view flag goes to the 32-bit view, which the checks below find under
  // Wow6432Node.
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank\\Control", u"default");

  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Bank\\Control", u"default", KEY_WOW64_64KEY));
  // The native path in the 64-bit view does not have the 32-bit write.
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank\\Control", u"default", KEY_WOW64_64KEY));
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank\\Control", u"default", KEY_WOW64_32KEY));

  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank\\Control", u"native", KEY_WOW64_64KEY);
  // A value written through the 64-bit view is invisible to an open with no flag.
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank\\Control", u"native"));

  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", KEY_READ, key), ERROR_SUCCESS);
  // FullName reports the redirected path, not the path that was asked for.
  EXPECT_EQ(key.FullName(), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Bank");
  // A sub-key keeps the view of its parent unless it asks for another.
  RegistryKey child;
  ASSERT_EQ(key.OpenSubKey(u"Control", KEY_READ, child), ERROR_SUCCESS);
  uint32_t value = 0;
  EXPECT_EQ(child.GetDword(u"default", value), ERROR_SUCCESS);
  // The child opened without a flag took the 32-bit view from its parent, so the native value is
  // not there.
  EXPECT_EQ(child.GetDword(u"native", value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.OpenSubKey(u"Control", KEY_READ | KEY_WOW64_64KEY, child), ERROR_SUCCESS);
  EXPECT_EQ(child.GetDword(u"native", value), ERROR_SUCCESS);

  // The root of Software itself is the 32-bit copy.
  RegistryKey software;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"Software", KEY_READ, software), ERROR_SUCCESS);
  // The case of the requested name is kept, and Wow6432Node is added after it.
  EXPECT_EQ(software.FullName(), u"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node");
}

TEST(RegistryViewTest, SharedAndUserKeysAreNotSplit) {
  Testing::TempMachine machine("win10-x64");
  struct Case {
    RegistryRoot root;
    std::u16string_view path;
    // Split means a value written through the 32-bit view is absent from the 64-bit view.
    bool split;
  };
  // Under Classes, only the CLSID and Interface entries are split. The policy, system and user
  // paths are all shared.
  const Case cases[] = {
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Microsoft\\Internet Explorer", false},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.bank", false},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}", true},
      {HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Bank", false},
      {HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Explorer\\Main", false},
      {HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000002}", true},
      {HKEY_CLASSES_ROOT, u"Interface\\{00000000-0000-0000-0000-000000000003}", true},
      {HKEY_CLASSES_ROOT, u"BankControl.Object", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    Write(c.root, c.path, u"v32", KEY_WOW64_32KEY);
    // Expects the 32-bit write to be visible through the 64-bit view exactly when the key is
    // shared.
    EXPECT_EQ(HasValue(c.root, c.path, u"v32", KEY_WOW64_64KEY), !c.split);
  }
  RegistryKey clsid;
  ASSERT_EQ(RegistryKey::Open(HKEY_CLASSES_ROOT, u"CLSID", KEY_READ, clsid), ERROR_SUCCESS);
  // HKCR's CLSID key opened with no flag resolves to its Wow6432Node copy.
  EXPECT_EQ(clsid.FullName(), u"HKEY_CLASSES_ROOT\\Wow6432Node\\CLSID");
}

TEST(RegistryViewTest, ThirtyTwoBitWindowsHasOneView) {
  KESTRILON_SKIP_ON_WINDOWS("the test prefix is 64-bit Windows");
  for (const char* profile : {"win7-x86", "winxp-x86"}) {
    SCOPED_TRACE(profile);
    Testing::TempMachine machine(profile);
    // On these profiles both view flags reach the same single key.
    Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", u"v", KEY_WOW64_32KEY);
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", u"v", KEY_WOW64_64KEY));
    RegistryKey node;
    // No Wow6432Node key exists on a 32-bit profile.
    EXPECT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node", KEY_READ, node), ERROR_FILE_NOT_FOUND);
  }
}

#ifndef _WIN32  // a 64-bit program: the image stands for one; the Windows build is a 32-bit program only
TEST(RegistryViewTest, SixtyFourBitProgramGetsTheNativeViewUnlessItAsks) {
  Testing::TempMachine machine("win10-x64");
  // Unlike LocationOf in the process tests, the second flag is cleared here, and plain opens then
  // take the native view.
  RegistryLocation native{machine.Root() / "registry.db", true, false, std::u16string(kImageUserSid)};
  RegistryScope scope(native);
  ASSERT_EQ(scope.Status(), ERROR_SUCCESS);
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", u"native");
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", u"forced32", KEY_WOW64_32KEY);
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", KEY_READ, key), ERROR_SUCCESS);
  // The plain open reports the path as written, with no Wow6432Node.
  EXPECT_EQ(key.FullName(), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Bank");
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Bank", u"forced32"));
  // The forced 32-bit value sits only in the Wow6432Node copy.
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank", u"forced32"));
}
#endif

TEST(RegistryViewTest, ClassesRootMergesTheUserOverTheMachine) {
  KESTRILON_SKIP_UNDER_WINE("Wine's HKEY_CLASSES_ROOT is the machine's classes alone, without the user's");
  Testing::TempMachine machine("win7-x86");
  RegistryKey machineKey, userKey, merged;
  // 0 is ERROR_SUCCESS.
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Bank.Control", KEY_ALL_ACCESS, machineKey), 0);
  // An empty name is the key's default value.
  machineKey.SetString(u"", u"machine");
  machineKey.SetString(u"OnlyMachine", u"m");
  RegistryKey sub;
  machineKey.CreateSubKey(u"MachineSub", KEY_ALL_ACCESS, sub);

  // Only in the machine's classes: reads and writes through HKCR go there.
  ASSERT_EQ(RegistryKey::Open(HKEY_CLASSES_ROOT, u"Bank.Control", KEY_ALL_ACCESS, merged), ERROR_SUCCESS);
  ASSERT_EQ(merged.SetString(u"Written", u"1"), ERROR_SUCCESS);
  std::u16string text;
  EXPECT_EQ(machineKey.GetString(u"Written", text), ERROR_SUCCESS);

  // Once the user has the key, the user's values win and writes go to the user's.
  ASSERT_EQ(RegistryKey::Create(HKEY_CURRENT_USER, u"Software\\Classes\\Bank.Control", KEY_ALL_ACCESS, userKey), 0);
  userKey.SetString(u"", u"user");
  userKey.CreateSubKey(u"UserSub", KEY_ALL_ACCESS, sub);
  // The lower-case name still opens the merged key, so the lookup ignores case.
  ASSERT_EQ(RegistryKey::Open(HKEY_CLASSES_ROOT, u"bank.control", KEY_ALL_ACCESS, merged), ERROR_SUCCESS);
  EXPECT_EQ(merged.GetString(u"", text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"user");
  // A value the user lacks falls back to the machine's.
  EXPECT_EQ(merged.GetString(u"OnlyMachine", text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"m");
  ASSERT_EQ(merged.SetString(u"Later", u"2"), ERROR_SUCCESS);
  EXPECT_EQ(userKey.GetString(u"Later", text), ERROR_SUCCESS);
  EXPECT_EQ(machineKey.GetString(u"Later", text), ERROR_FILE_NOT_FOUND);

  std::vector<std::u16string> subKeys;
  std::u16string name;
  // Enumerates until the first failure. The merged key lists both sub-keys, in this order.
  for (uint32_t i = 0; merged.EnumKey(i, name) == ERROR_SUCCESS; ++i) subKeys.push_back(name);
  EXPECT_EQ(subKeys, (std::vector<std::u16string>{u"MachineSub", u"UserSub"}));
  uint32_t values = 0;
  ASSERT_EQ(merged.QueryInfo(nullptr, &values), ERROR_SUCCESS);
  EXPECT_EQ(values, 4u);  // (Default) and Later of the user; OnlyMachine and Written of the machine

  // A new key under HKCR goes to the machine's classes.
  RegistryKey created;
  // A key created under HKCR goes to the machine's classes, as the two checks below confirm.
  ASSERT_EQ(RegistryKey::Create(HKEY_CLASSES_ROOT, u"New.Thing", KEY_ALL_ACCESS, created), ERROR_SUCCESS);
  EXPECT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\New.Thing", KEY_READ, sub) == ERROR_SUCCESS);
  EXPECT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Classes\\New.Thing", KEY_READ, sub), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryViewTest, UserValueComesFirstThenTheMachines) {
  Testing::TempMachine machine("win10-x64");
  const std::u16string path = u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation";
  std::vector<uint8_t> data;
  uint32_t type = 0;
  // Neither the user's key nor the machine's exists yet.
  EXPECT_EQ(RegGetUSValue(path, u"AllSitesCompatibilityMode", &type, data), ERROR_FILE_NOT_FOUND);

  RegistryKey machineKey, userKey;
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, machineKey), ERROR_SUCCESS);
  machineKey.SetDword(u"AllSitesCompatibilityMode", 7);
  ASSERT_EQ(RegGetUSValue(path, u"AllSitesCompatibilityMode", &type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // The DWORD 7 comes back as its four little-endian bytes.
  EXPECT_EQ(data, (std::vector<uint8_t>{7, 0, 0, 0}));

  ASSERT_EQ(RegistryKey::Create(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS, userKey), ERROR_SUCCESS);
  userKey.SetDword(u"AllSitesCompatibilityMode", 1);
  ASSERT_EQ(RegGetUSValue(path, u"AllSitesCompatibilityMode", &type, data), ERROR_SUCCESS);
  // Once the user has the value, the user's 1 wins over the machine's 7.
  EXPECT_EQ(data[0], 1);
  // With the last argument true, the machine's value comes back even though the user's exists.
  ASSERT_EQ(RegGetUSValue(path, u"AllSitesCompatibilityMode", &type, data, true), ERROR_SUCCESS);
  EXPECT_EQ(data[0], 7);
}

TEST(RegistryViewTest, CurrentUserIsTheImageUsersKeyInHkeyUsers) {
  KESTRILON_SKIP_ON_WINDOWS("the image's user SID; the prefix's user has its own");
  Testing::TempMachine machine("win7-x86");
  Write(HKEY_CURRENT_USER, u"Software\\Bank", u"v");
  // The value written through HKEY_CURRENT_USER is visible under the image user's key in
  // HKEY_USERS.
  EXPECT_TRUE(HasValue(HKEY_USERS, u"S-1-5-21-2147483647-1073741823-536870911-1001\\Software\\Bank", u"v"));
  RegistryKey defaults;
  EXPECT_EQ(RegistryKey::Open(HKEY_USERS, u".DEFAULT", KEY_READ, defaults), ERROR_SUCCESS);
}

}  // namespace
}  // namespace Kestrilon::Platform
