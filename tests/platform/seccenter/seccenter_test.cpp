// WMI values and result objects, and the proxy options, on both systems.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/seccenter/seccenter.h"
#include "platform/seccenter/wmi_test_values.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

using Testing::TempMachine;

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
