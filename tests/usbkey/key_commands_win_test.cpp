// The key commands on Windows: the bus of the test prefix has no keys, and the certificate comes through
// CryptoAPI from the tests' own provider (test_csp_win.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/systems.h"
#include "usbkey/key_token_fixture.h"
#include "usbkey/recording_dialog.h"
#include "usbkey/usbkey.h"

namespace Kestrilon::UsbKey {
namespace {

using Testing::CertificateSpec;
using Testing::MakeCertificate;
using Testing::RecordingDialog;
using Testing::TestProvider;
using UI::ScriptValue;
using ::testing::ElementsAre;

// The name the test provider is registered under, also passed to the commands as the provider to
// read.
constexpr char16_t kProvider[] = u"Kestrilon Test Key CSP v1.0";

TEST(KeyCommands, AbsentKeyIsDeselected) {
  if (!Testing::RunningUnderWine()) GTEST_SKIP() << "only Wine's bus is known to hold no key";
  RecordingDialog page;
  // With no key present the command answers false, and its only page call deselects key index 1.
  EXPECT_EQ(IsKeyConnectCommand(ScriptValue::String(u"0x096E0713"), ScriptValue::I4(1)), ScriptValue::Bool(false));
  EXPECT_THAT(page.calls, ElementsAre(R"(setKeyInfo(1,"selected",false))"));
}

TEST(KeyCommands, GetSmInfoAndTheKeyPaneReadTheProvidersCertificate) {
  TestProvider provider(kProvider);
  provider.PlugIn();
  const std::vector<uint8_t> certificate = MakeCertificate(CertificateSpec{});
  // Container "1" holds an exchange certificate only, made from the default spec.
  provider.AddContainer("1", nullptr, &certificate);
  const std::u16string summary = SummarizeCertificate(certificate);
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(GetSmInfoCommand(ScriptValue::String(kProvider)), ScriptValue::String(summary));

  RecordingDialog page;
  // The serial shown as "010203" and the validity dates come from CertificateSpec's defaults; five
  // page calls are made, ending with is_can_Open_update().
  RefreshKeyCertificate(kProvider, 0);
  ASSERT_EQ(page.calls.size(), 5u);
  EXPECT_EQ(page.calls[0], R"(setKeyInfo(0,"sn","010203"))");
  EXPECT_EQ(page.calls[3], R"(setKeyInfo(0,"date","2017年03月02日到2019年03月02日"))");
  EXPECT_EQ(page.calls[4], "is_can_Open_update()");
}

}  // namespace
}  // namespace Kestrilon::UsbKey
