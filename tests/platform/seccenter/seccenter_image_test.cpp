// The security centre, firewall policy and automatic updates of machine images, per Windows profile.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/seccenter/seccenter.h"
#include "platform/seccenter/wmi_test_values.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

using Testing::TempMachine;

TEST(SecurityCenter, NewerWindowsReadsProductStates) {
  TempMachine machine("win10-x64");
  // The list starts with one entry, so the empty check below proves the call clears it.
  std::vector<SecurityProduct> list = {SecurityProduct{}};
  EXPECT_TRUE(Succeeded(ListAntivirusProducts(list)));  // none registered: success, empty
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(Succeeded(ListFirewallProducts(list)));
  EXPECT_TRUE(list.empty());

  // The states are given as raw numbers. The names say which state each one is meant to be.
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"On and current", u"", {{u"productState", UI4(0x61100)}}), 0);
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Off", u"", {{u"productState", UI4(0x60100)}}), 0);
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Out of date", u"", {{u"productState", UI4(0x61110)}}), 0);
  // Messages collects whatever the sink is asked to show.
  Messages messages;
  ASSERT_EQ(ListAntivirusProducts(list, messages.Sink()), 0);
  ASSERT_EQ(list.size(), 3u);
  // Each product is counted by its enabled and upToDate flags.
  int enabledAndCurrent = 0, enabledOnly = 0, disabled = 0;
  for (const SecurityProduct& p : list) {
    if (p.enabled && p.upToDate) ++enabledAndCurrent;
    else if (p.enabled) ++enabledOnly;
    else if (p.upToDate) ++disabled;
  }
  EXPECT_EQ(enabledAndCurrent, 1);
  EXPECT_EQ(enabledOnly, 1);
  EXPECT_EQ(disabled, 1);
  // Numeric states produce no message.
  EXPECT_TRUE(messages.shown.empty());

  // A state delivered as text is reported once and counts as 0: disabled, up to date.
  ASSERT_EQ(RemoveSecurityProduct(u"on AND current"), 0);
  ASSERT_EQ(RemoveSecurityProduct(u"Off"), 0);
  ASSERT_EQ(RemoveSecurityProduct(u"Out of date"), 0);
  // Removing a name a second time reports not found.
  EXPECT_EQ(RemoveSecurityProduct(u"Out of date"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Odd", u"", {{u"productState", Text(u"397568")}}), 0);
  ASSERT_EQ(ListAntivirusProducts(list, messages.Sink()), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].enabled);
  EXPECT_TRUE(list[0].upToDate);
  // Exactly one message appears, the first since the empty check above.
  EXPECT_EQ(messages.shown.size(), 1u);

  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Firewall, u"Wall", u"", {{u"productState", UI4(0x61110)}}), 0);
  ASSERT_EQ(ListFirewallProducts(list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].enabled);
  EXPECT_FALSE(list[0].upToDate);  // never set for firewalls
}

TEST(SecurityCenter, XpHasOnlyTheOldNamespaceAndItsFlags) {
  TempMachine machine("winxp-x86");
  WmiSession session;
  // The XP profile has no kSecurityCenter2 namespace.
  EXPECT_EQ(session.Connect(kSecurityCenter2), WBEM_E_INVALID_NAMESPACE);
  EXPECT_EQ(session.Connect(kSecurityCenter), S_OK);
  EXPECT_EQ(session.Query(u"NoSuchClass"), WBEM_E_INVALID_CLASS);

  // No properties at all: this product ends up neither enabled nor up to date.
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Current", u"", {}), 0);
  // An explicit false makes this product enabled but not up to date.
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Stale", u"", {{u"productUptoDate", Bool(false)}}), 0);
  // A missing property counts as false; so does a flag of another kind.
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Bare", u"",
                                    {{u"onAccessScanningEnabled", {VariantKind::I4, -1, {}}}}), 0);
  // The firewall's ENABLED property is set to true as a Bool.
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Firewall, u"Wall", u"", {{u"ENABLED", Bool(true)}}), 0);
  std::vector<RegisteredProduct> registered = ListRegisteredProducts();
  // Three antivirus products and one firewall, all registered in the old namespace.
  ASSERT_EQ(registered.size(), 4u);
  for (const RegisteredProduct& p : registered) EXPECT_EQ(p.nameSpace, kSecurityCenter);

  std::vector<SecurityProduct> list;
  ASSERT_EQ(ListAntivirusProducts(list), 0);
  ASSERT_EQ(list.size(), 3u);
  int both = 0, enabledOnly = 0, neither = 0;
  for (const SecurityProduct& p : list) {
    if (p.enabled && p.upToDate) ++both;
    else if (p.enabled) ++enabledOnly;
    else ++neither;
  }
  // One antivirus product is both enabled and up to date, one only enabled, one neither.
  EXPECT_EQ(both, 1);
  EXPECT_EQ(enabledOnly, 1);
  EXPECT_EQ(neither, 1);
  ASSERT_EQ(ListFirewallProducts(list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].enabled);
}

TEST(FirewallPolicy, FollowsTheStandardProfile) {
  for (const char* profile : {"win10-x64", "win7-x86", "winxp-x86"}) {
    SCOPED_TRACE(profile);
    TempMachine machine(profile);
    bool enabled = false;
    ASSERT_EQ(IsFirewallPolicyEnabled(enabled), S_OK);
    // Each profile starts with the firewall policy on. The set below turns it off, and the read
    // shows it.
    EXPECT_TRUE(enabled);  // a fresh installation has it on
    ASSERT_EQ(SetFirewallEnabled(false), 0);
    ASSERT_EQ(IsFirewallPolicyEnabled(enabled), S_OK);
    EXPECT_FALSE(enabled);
  }
  TempMachine machine("win10-x64");
  RegistryKey policy;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters",
                              KEY_ALL_ACCESS, policy), 0);
  // Deleting the FirewallPolicy key leaves the read with no policy to report.
  ASSERT_EQ(policy.DeleteTree(u"FirewallPolicy"), 0);
  bool enabled = true;
  EXPECT_TRUE(Failed(IsFirewallPolicyEnabled(enabled)));  // no policy: a failure, `enabled` untouched
  EXPECT_TRUE(enabled);
}

TEST(AutomaticUpdates, LevelsWhereEachWindowsKeepsThem) {
  struct Case {
    const char* profile;
    int32_t set;
    int32_t read;
    bool enabled;
    // The case fields are the level passed to the set, the level expected on reading back, the
    // expected IsAutoUpdateEnabled result, and the set's return code.
    int32_t result;  // of the set
  } cases[] = {
      {"win7-x86", 2, 2, true, 0},  {"win7-x86", 3, 3, true, 0},   {"win7-x86", 1, 1, false, 0},
      {"win7-x86", 0, 0, false, 0}, {"winxp-x86", 4, 4, true, 0},  {"win7-x64", 0, 0, false, 0},
      // Windows 10 takes the level from group policy alone: the setting changes nothing there.
      {"win10-x64", 1, 4, true, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " level " + std::to_string(c.set));
    TempMachine machine(c.profile);
    int32_t level = -1;
    ASSERT_EQ(ReadAutoUpdateNotificationLevel(level), S_OK);
    EXPECT_EQ(level, 4);  // fresh installations install automatically
    // On win10-x64 the set of 1 returns ERROR_NOT_SUPPORTED, and the level read afterwards stays
    // 4.
    ASSERT_EQ(SetAutoUpdateNotificationLevel(c.set), c.result);
    ASSERT_EQ(ReadAutoUpdateNotificationLevel(level), S_OK);
    EXPECT_EQ(level, c.read);
    // In these cases levels 2 to 4 count as enabled, 0 and 1 as not.
    EXPECT_EQ(IsAutoUpdateEnabled(), c.enabled);
  }
  TempMachine machine("win7-x86");
  // A level of 5 is refused.
  EXPECT_EQ(SetAutoUpdateNotificationLevel(5), ERROR_INVALID_PARAMETER);
  // Group policy wins over the machine's setting, and a set leaves it as the administrators made it.
  RegistryKey policy;
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU",
                                KEY_ALL_ACCESS, policy), 0);
  // With NoAutoUpdate at 1, updates count as off whatever level the machine keeps.
  ASSERT_EQ(policy.SetDword(u"NoAutoUpdate", 1), 0);
  EXPECT_FALSE(IsAutoUpdateEnabled());
  // The set is refused with the policy error instead of changing anything.
  EXPECT_EQ(SetAutoUpdateNotificationLevel(3), ERROR_ACCESS_DISABLED_BY_POLICY);
  uint32_t value = 0;
  EXPECT_EQ(policy.GetDword(u"NoAutoUpdate", value), 0);
  // The policy value stays exactly as it was before the refused set.
  EXPECT_EQ(value, 1u);
  EXPECT_FALSE(IsAutoUpdateEnabled());
}

}  // namespace
}  // namespace Kestrilon::Platform
