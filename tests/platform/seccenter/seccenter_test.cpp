// The security centre, firewall policy, automatic updates and proxy options of machine images.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/seccenter/seccenter.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

using Testing::TempMachine;

WmiValue UI4(uint32_t v) { return {VariantKind::UI4, v, {}}; }
WmiValue Text(std::u16string t) { return {VariantKind::Bstr, 0, std::move(t)}; }
WmiValue Bool(bool b) { return {VariantKind::Bool, b ? -1 : 0, {}}; }

struct Messages {
  std::vector<std::pair<std::u16string, std::u16string>> shown;
  ShowMessageFunction Sink() {
    return [this](std::u16string_view text, std::u16string_view caption) {
      shown.emplace_back(std::u16string(text), std::u16string(caption));
    };
  }
};

TEST(WmiValueText, RoundTripsEveryKindAndRejectsNonsense) {
  for (std::u16string_view text : {u"VT_UI4:0x61100", u"VT_I4:-5", u"VT_BSTR:hello: world", u"VT_BOOL:true",
                                   u"VT_BOOL:false", u"VT_UI8:0xFFFFFFFFFFFFFFFF", u"VT_I1:-128", u"VT_EMPTY:"}) {
    std::optional<WmiValue> value = ParseWmiValue(text);
    ASSERT_TRUE(value) << std::string(text.begin(), text.end());
    std::optional<WmiValue> again = ParseWmiValue(FormatWmiValue(*value));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, value->kind);
    EXPECT_EQ(again->number, value->number);
    EXPECT_EQ(again->text, value->text);
  }
  EXPECT_EQ(ParseWmiValue(u"VT_I1:-1")->number, -1);
  EXPECT_EQ(ParseWmiValue(u"VT_UI1:255")->number, 255);
  EXPECT_EQ(ParseWmiValue(u"vt_ui4:397568")->number, 0x61100);
  for (std::u16string_view bad : {u"", u"VT_UI4", u"VT_UI4:", u"VT_UI4:12z", u"VT_NOPE:1", u"VT_BOOL:maybe",
                                  u"VT_UI8:99999999999999999999999"})
    EXPECT_FALSE(ParseWmiValue(bad)) << std::string(bad.begin(), bad.end());
}

TEST(ProductState, ExtendsByKindAndReportsOtherKinds) {
  struct Case {
    WmiValue value;
    int64_t expected;
    bool message;
  } cases[] = {
      {UI4(0x61100), 0x61100, false},
      {{VariantKind::I4, -1, {}}, -1, false},            // sign-extended
      {{VariantKind::UI4, 0xFFFFFFFF, {}}, 0xFFFFFFFF, false},  // zero-extended
      {{VariantKind::I2, -2, {}}, -2, false},
      {Text(u"397568"), 0, true},
      {Bool(true), 0, true},
  };
  for (const Case& c : cases) {
    Messages messages;
    CEasyWMIObject object({{u"productState", c.value}});
    EXPECT_EQ(object.GetProductState(messages.Sink()), c.expected);
    if (c.message) {
      ASSERT_EQ(messages.shown.size(), 1u);
      EXPECT_EQ(messages.shown[0].first, u"Undesired type found");
      EXPECT_EQ(messages.shown[0].second, u"Error type");
    } else {
      EXPECT_TRUE(messages.shown.empty());
    }
  }
  Messages messages;
  EXPECT_EQ(CEasyWMIObject({}).GetProductState(messages.Sink()), 0);  // absent: 0, nothing shown
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_TRUE(CEasyWMIObject({{u"Enabled", Bool(true)}}).GetBool(u"enabled"));
  EXPECT_FALSE(CEasyWMIObject({{u"Enabled", {VariantKind::I4, -1, {}}}}).GetBool(u"Enabled"));
}

TEST(SecurityCenter, NewerWindowsReadsProductStates) {
  TempMachine machine("win10-x64");
  std::vector<SecurityProduct> list = {SecurityProduct{}};
  EXPECT_TRUE(Succeeded(ListAntivirusProducts(list)));  // none registered: success, empty
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(Succeeded(ListFirewallProducts(list)));
  EXPECT_TRUE(list.empty());

  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"On and current", u"", {{u"productState", UI4(0x61100)}}), 0);
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Off", u"", {{u"productState", UI4(0x60100)}}), 0);
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Out of date", u"", {{u"productState", UI4(0x61110)}}), 0);
  Messages messages;
  ASSERT_EQ(ListAntivirusProducts(list, messages.Sink()), 0);
  ASSERT_EQ(list.size(), 3u);
  int enabledAndCurrent = 0, enabledOnly = 0, disabled = 0;
  for (const SecurityProduct& p : list) {
    if (p.enabled && p.upToDate) ++enabledAndCurrent;
    else if (p.enabled) ++enabledOnly;
    else if (p.upToDate) ++disabled;
  }
  EXPECT_EQ(enabledAndCurrent, 1);
  EXPECT_EQ(enabledOnly, 1);
  EXPECT_EQ(disabled, 1);
  EXPECT_TRUE(messages.shown.empty());

  // A state delivered as text is reported once and counts as 0: disabled, up to date.
  ASSERT_EQ(RemoveSecurityProduct(u"on AND current"), 0);
  ASSERT_EQ(RemoveSecurityProduct(u"Off"), 0);
  ASSERT_EQ(RemoveSecurityProduct(u"Out of date"), 0);
  EXPECT_EQ(RemoveSecurityProduct(u"Out of date"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Odd", u"", {{u"productState", Text(u"397568")}}), 0);
  ASSERT_EQ(ListAntivirusProducts(list, messages.Sink()), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].enabled);
  EXPECT_TRUE(list[0].upToDate);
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
  EXPECT_EQ(session.Connect(kSecurityCenter2), WBEM_E_INVALID_NAMESPACE);
  EXPECT_EQ(session.Connect(kSecurityCenter), S_OK);
  EXPECT_EQ(session.Query(u"NoSuchClass"), WBEM_E_INVALID_CLASS);

  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Current", u"", {}), 0);
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Stale", u"", {{u"productUptoDate", Bool(false)}}), 0);
  // A missing property counts as false; so does a flag of another kind.
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Antivirus, u"Bare", u"",
                                    {{u"onAccessScanningEnabled", {VariantKind::I4, -1, {}}}}), 0);
  ASSERT_EQ(RegisterSecurityProduct(ProductClass::Firewall, u"Wall", u"", {{u"ENABLED", Bool(true)}}), 0);
  std::vector<RegisteredProduct> registered = ListRegisteredProducts();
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
    EXPECT_TRUE(enabled);  // a fresh installation has it on
    ASSERT_EQ(SetFirewallEnabled(false), 0);
    ASSERT_EQ(IsFirewallPolicyEnabled(enabled), S_OK);
    EXPECT_FALSE(enabled);
  }
  TempMachine machine("win10-x64");
  RegistryKey policy;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters",
                              KEY_ALL_ACCESS, policy), 0);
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
  } cases[] = {
      {"win7-x86", 2, 2, true},  {"win7-x86", 3, 3, true},   {"win7-x86", 1, 1, false},
      {"win7-x86", 0, 0, false}, {"winxp-x86", 4, 4, true},  {"win10-x64", 1, 1, false},
      {"win10-x64", 2, 2, true}, {"win10-x64", 0, 0, false}, {"win7-x64", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " level " + std::to_string(c.set));
    TempMachine machine(c.profile);
    int32_t level = -1;
    ASSERT_EQ(ReadAutoUpdateNotificationLevel(level), S_OK);
    EXPECT_EQ(level, 4);  // fresh installations install automatically
    ASSERT_EQ(SetAutoUpdateNotificationLevel(c.set), 0);
    ASSERT_EQ(ReadAutoUpdateNotificationLevel(level), S_OK);
    EXPECT_EQ(level, c.read);
    EXPECT_EQ(IsAutoUpdateEnabled(), c.enabled);
  }
  TempMachine machine("win7-x86");
  EXPECT_EQ(SetAutoUpdateNotificationLevel(5), ERROR_INVALID_PARAMETER);
  // Group policy wins over the user's choice.
  RegistryKey policy;
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU",
                                KEY_ALL_ACCESS, policy), 0);
  ASSERT_EQ(policy.SetDword(u"NoAutoUpdate", 1), 0);
  EXPECT_FALSE(IsAutoUpdateEnabled());
}

TEST(ProxyOptions, ProxyServerOrScriptCountsButDetectionAloneDoesNot) {
  TempMachine machine;
  RegistryKey settings;
  ASSERT_EQ(RegistryKey::Create(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                KEY_ALL_ACCESS, settings), 0);
  RegistryKey connections;
  ASSERT_EQ(settings.CreateSubKey(u"Connections", KEY_ALL_ACCESS, connections), 0);
  std::vector<uint8_t> detectOnly = {0x46, 0, 0, 0, 2, 0, 0, 0, PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_DETECT, 0, 0, 0};
  ASSERT_EQ(connections.SetValue(u"DefaultConnectionSettings", REG_BINARY, detectOnly.data(),
                                 static_cast<uint32_t>(detectOnly.size())), 0);
  EXPECT_FALSE(IsProxyEnabled());
  EXPECT_EQ(ReadLanProxyOptions().flags, PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_DETECT);

  ASSERT_EQ(settings.SetDword(u"ProxyEnable", 1), 0);  // enabled without a server is no proxy
  EXPECT_FALSE(IsProxyEnabled());
  ASSERT_EQ(settings.SetString(u"ProxyServer", u"proxy.example:3128"), 0);
  EXPECT_TRUE(IsProxyEnabled());
  ASSERT_EQ(settings.SetDword(u"ProxyEnable", 0), 0);
  EXPECT_FALSE(IsProxyEnabled());
  ASSERT_EQ(settings.SetString(u"AutoConfigURL", u"http://wpad.example/proxy.pac"), 0);
  EXPECT_TRUE(IsProxyEnabled());
  EXPECT_EQ(ReadLanProxyOptions().autoConfigUrl, "http://wpad.example/proxy.pac");
}

}  // namespace
}  // namespace Kestrilon::Platform
