// On Windows: the registry and policy items on keys everyone may only read, as a user without an
// administrator's rights meets the machine's keys and the policies an administrator set. Wine checks a
// key's security descriptor against the rights an open asks for, so the test run's own prefix shows it:
// a check reads with read rights alone, and a repair the system refuses fails and says what was refused.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "support/restricted_registry_key.h"
#include "support/saved_registry.h"

namespace Kestrilon::Testing {
namespace {

using namespace Assistant;
using namespace Platform;

TEST(ReadOnlyKeys, ARightValueChecksAsRightAndAWrongOneIsARefusedRepair) {
  TempMachine machine;
  ICheckFix* registry = GetCheckFix("registry");
  const std::u16string path = u"SOFTWARE\\ReadOnlyBank";
  RegistryKey key = Key(HKEY_LOCAL_MACHINE, path);
  ASSERT_EQ(key.SetDword(u"Right", 1), 0);
  ASSERT_EQ(key.SetDword(u"Wrong", 0), 0);
  key.Close();
  const RestrictedRegistryKey readOnly(HKEY_LOCAL_MACHINE, path, KEY_READ);
  ASSERT_TRUE(readOnly.Restricted());
  RegistryKey refused;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, path, KEY_SET_VALUE, refused), ERROR_ACCESS_DENIED);

  const Config::ConfigEntry right = Entry("HKLM\\SOFTWARE\\ReadOnlyBank", {{"type", "reg_dword"}, {"name", "Right"}, {"value", "1"}});
  const Config::ConfigEntry wrong = Entry("HKLM\\SOFTWARE\\ReadOnlyBank", {{"type", "reg_dword"}, {"name", "Wrong"}, {"value", "1"}});
  EXPECT_EQ(registry->CheckEntry(right), kPass);
  EXPECT_EQ(registry->FixEntry(right), kPass) << "a right value needs no write";
  EXPECT_EQ(registry->CheckEntry(wrong), kFail);
  testing::internal::CaptureStderr();
  EXPECT_EQ(registry->FixEntry(wrong), kFail);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\ReadOnlyBank value \"Wrong\" was not repaired: access is denied"),
            std::string::npos)
      << said;
  EXPECT_EQ(registry->DescribeEntry(wrong).found, "REG_DWORD 0x0");
}

// A policy an administrator set, in a key the user may only read: it is in force, so the row fails, and
// the repair, which the system refuses, fails and says so rather than pass having done nothing.
TEST(ReadOnlyKeys, APolicySetInAKeyTheUserMayOnlyReadIsSetAndItsRepairIsRefused) {
  TempMachine machine;
  const struct {
    const char* group;
    std::u16string key;
    std::u16string value;
  } policies[] = {
      {"registry", u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", u"DisableRegistryTools"},
      {"iehomepage", u"SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel", u"HomePage"},
  };
  for (const auto& policy : policies) {
    SCOPED_TRACE(policy.group);
    const RemovedRegistryKey made(HKEY_CURRENT_USER, policy.key);
    ICheckFix* item = GetCheckFix(policy.group);
    ASSERT_EQ(Key(HKEY_CURRENT_USER, policy.key).SetDword(policy.value, 1), 0);
    {
      const RestrictedRegistryKey readOnly(HKEY_CURRENT_USER, policy.key, KEY_READ);
      ASSERT_TRUE(readOnly.Restricted());
      EXPECT_EQ(item->CheckBegin(), kFail);
      EXPECT_NE(item->DescribeBegin().found.find(" is set"), std::string::npos) << item->DescribeBegin().found;
      testing::internal::CaptureStderr();
      EXPECT_EQ(item->FixBegin(), kFail);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_NE(said.find("was not repaired: access is denied"), std::string::npos) << said;
      EXPECT_EQ(item->CheckBegin(), kFail) << "still in force";
    }
    // With the rights to delete it, the same repair lifts the policy.
    EXPECT_EQ(item->FixBegin(), kPass);
    EXPECT_EQ(item->CheckBegin(), kPass);
  }
}

}  // namespace
}  // namespace Kestrilon::Testing
