// WMI, the security centre, the firewall policy and automatic updates of the machine itself. Under Wine
// the security-centre namespaces are missing and the firewall and update objects answer E_NOTIMPL: the
// probes must then report the failure and nothing else.
#include <gtest/gtest.h>

#include "platform/seccenter/seccenter.h"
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
  ASSERT_EQ(SetAutoUpdateNotificationLevel(1), ERROR_SUCCESS);
  ASSERT_EQ(ReadAutoUpdateNotificationLevel(level), S_OK);
  EXPECT_EQ(level, 1);
  EXPECT_FALSE(IsAutoUpdateEnabled());
  EXPECT_EQ(SetAutoUpdateNotificationLevel(5), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetAutoUpdateNotificationLevel(levelBefore), ERROR_SUCCESS);
}

}  // namespace
}  // namespace Kestrilon::Platform
