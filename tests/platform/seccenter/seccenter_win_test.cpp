// WMI, the security centre, the firewall policy and automatic updates of the machine itself. Under Wine
// the security-centre namespaces are missing and the firewall and update objects answer E_NOTIMPL: the
// probes must then report the failure and nothing else.
#include <gtest/gtest.h>

#include "platform/seccenter/seccenter.h"
#include "platform/registry/registry.h"
#include "support/saved_registry.h"
#include "support/systems.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

TEST(WmiSession, ReadsTheMachinesRepository) {
  WmiSession session;
  ASSERT_EQ(session.Connect(u"ROOT\\CIMV2"), S_OK);
  ASSERT_EQ(session.Query(u"Win32_OperatingSystem"), S_OK);
  int objects = 0;
  EXPECT_EQ(session.ForEach([&objects](CEasyWMIObject& system) {
              ++objects;
              WmiValue caption, servicePack;
              ASSERT_EQ(system.Get(u"caption", caption), S_OK);  // names without regard to case
              EXPECT_EQ(caption.kind, VariantKind::Bstr);
              EXPECT_NE(caption.text.find(u"Windows"), std::u16string::npos);
              ASSERT_EQ(system.Get(u"ServicePackMajorVersion", servicePack), S_OK);
              EXPECT_NE(servicePack.kind, VariantKind::Bstr);  // a number, of the provider's kind
              EXPECT_EQ(system.Get(u"NoSuchProperty", caption), WBEM_E_NOT_FOUND);
            }),
            S_OK);
  EXPECT_EQ(objects, 1);

  EXPECT_EQ(session.Query(u"NoSuchClass"), WBEM_E_INVALID_CLASS);
  EXPECT_EQ(session.Query(u"Win32_OperatingSystem WHERE 1=1"), WBEM_E_INVALID_CLASS);  // a class, not WQL
  EXPECT_TRUE(Failed(session.ForEach([](CEasyWMIObject&) {})));  // nothing queried since
  EXPECT_EQ(session.Connect(u"ROOT\\NoSuchNamespace"), WBEM_E_INVALID_NAMESPACE);
  EXPECT_TRUE(Failed(session.Query(u"Win32_OperatingSystem")));  // not connected
}

TEST(SecurityCenter, AMachineWithoutTheNamespacesReportsTheFailureAndNoProducts) {
  std::vector<SecurityProduct> list = {SecurityProduct{}};
  const HRESULT antivirus = ListAntivirusProducts(list);
  if (Testing::RunningUnderWine()) {
    EXPECT_EQ(antivirus, WBEM_E_INVALID_NAMESPACE);
    EXPECT_TRUE(list.empty());
    list = {SecurityProduct{}};
    EXPECT_EQ(ListFirewallProducts(list), WBEM_E_INVALID_NAMESPACE);
    EXPECT_TRUE(list.empty());
  } else {
    EXPECT_TRUE(Succeeded(antivirus));
    EXPECT_TRUE(Succeeded(ListFirewallProducts(list)));
  }
}

TEST(FirewallAndUpdates, ReadWhatIsSetOrReportTheFailureLeavingTheAnswerAlone) {
  Testing::TempMachine machine;
  bool enabled = true;
  int32_t level = -7;
  if (Testing::RunningUnderWine()) {
    EXPECT_TRUE(Failed(IsFirewallPolicyEnabled(enabled)));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(Failed(ReadAutoUpdateNotificationLevel(level)));
    EXPECT_EQ(level, -7);
    EXPECT_FALSE(IsAutoUpdateEnabled());
    EXPECT_EQ(SetFirewallEnabled(false), ERROR_NOT_SUPPORTED);
    return;
  }
  ASSERT_EQ(IsFirewallPolicyEnabled(enabled), S_OK);
  const bool firewallBefore = enabled;
  ASSERT_EQ(SetFirewallEnabled(!firewallBefore), ERROR_SUCCESS);
  ASSERT_EQ(IsFirewallPolicyEnabled(enabled), S_OK);
  EXPECT_EQ(enabled, !firewallBefore);
  EXPECT_EQ(SetFirewallEnabled(firewallBefore), ERROR_SUCCESS);

  ASSERT_EQ(ReadAutoUpdateNotificationLevel(level), S_OK);
  const int32_t levelBefore = level;
  const int32_t set = SetAutoUpdateNotificationLevel(1);
  if (set == ERROR_NOT_SUPPORTED) GTEST_SKIP() << "Windows 10 and later take the level from group policy alone";
  ASSERT_EQ(set, ERROR_SUCCESS);
  ASSERT_EQ(ReadAutoUpdateNotificationLevel(level), S_OK);
  EXPECT_EQ(level, 1);
  EXPECT_FALSE(IsAutoUpdateEnabled());
  EXPECT_EQ(SetAutoUpdateNotificationLevel(5), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetAutoUpdateNotificationLevel(levelBefore), ERROR_SUCCESS);
}

// The level set is the machine's setting: a group policy, which decides over it, stays as the machine's
// administrators set it, and a level that does not read back afterwards is no success. (Under Wine the
// object answers no call; on Windows 10 and later its save does nothing: both are "not supported".)
TEST(FirewallAndUpdates, SettingTheUpdateLevelLeavesTheGroupPolicyAlone) {
  Testing::TempMachine machine;
  const std::u16string policyKey = u"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
  const Testing::RemovedRegistryKey made(HKEY_LOCAL_MACHINE, policyKey, KEY_WOW64_64KEY);
  const Testing::SavedRegistryValue noAutoUpdate(HKEY_LOCAL_MACHINE, policyKey, u"NoAutoUpdate", KEY_WOW64_64KEY);
  const Testing::SavedRegistryValue setting(HKEY_LOCAL_MACHINE,
                                            u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update",
                                            u"AUOptions", KEY_WOW64_64KEY);
  RegistryKey policy;
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, policyKey, KEY_ALL_ACCESS | KEY_WOW64_64KEY, policy), ERROR_SUCCESS);
  ASSERT_EQ(policy.SetDword(u"NoAutoUpdate", 1), ERROR_SUCCESS);
  const int32_t set = SetAutoUpdateNotificationLevel(3);
  EXPECT_TRUE(set == ERROR_ACCESS_DISABLED_BY_POLICY || set == ERROR_NOT_SUPPORTED) << set;
  uint32_t value = 0;
  EXPECT_EQ(policy.GetDword(u"NoAutoUpdate", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
}

}  // namespace
}  // namespace Kestrilon::Platform
