// Reading a key's certificate through CryptoAPI: the tests' own provider (test_csp_win.cpp) stands in
// for a key vendor's, loaded and called by the system's CryptoAPI as a vendor's provider is.
#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "usbkey/key_token_fixture.h"
#include "usbkey/usbkey.h"

namespace Kestrilon::UsbKey {
namespace {

using Testing::CertificateSpec;
using Testing::MakeCertificate;
using Testing::TestProvider;

constexpr char16_t kProvider[] = u"Kestrilon Test Key CSP v1.0";

CertificateSpec Holder(const std::string& commonName) {
  CertificateSpec wanted;
  wanted.subject = {{"C", "CN"}, {"O", "Bank"}, {"CN", commonName}};
  return wanted;
}
const std::vector<uint8_t> kSignature = MakeCertificate(Holder("signing"));
const std::vector<uint8_t> kExchange = MakeCertificate(Holder("exchange"));
const std::vector<uint8_t> kSecond = MakeCertificate(Holder("second container"));
const std::vector<uint8_t> kNothing;  // a key without a certificate

std::string Read() { return Platform::ToUtf8(ReadKeyCertificate(kProvider)); }
std::string SummaryOf(const std::vector<uint8_t>& der) { return Platform::ToUtf8(SummarizeCertificate(der)); }

TEST(KeyCertificateReader, OneContainerWithBothKeysGivesTheExchangeCertificate) {
  ASSERT_FALSE(SummaryOf(kExchange).empty());
  const struct {
    const std::vector<uint8_t>* signature;
    const std::vector<uint8_t>* exchange;
    const std::vector<uint8_t>* expected;
  } cases[] = {
      {&kSignature, &kExchange, &kExchange},
      {&kSignature, nullptr, &kSignature},
      {nullptr, &kExchange, &kExchange},
      {&kSignature, &kNothing, &kSignature},  // the exchange key has no certificate: skipped
  };
  for (const auto& c : cases) {
    TestProvider provider(kProvider);
    provider.PlugIn();
    provider.AddContainer("1", c.signature, c.exchange);
    EXPECT_EQ(Read(), SummaryOf(*c.expected));
  }
}

TEST(KeyCertificateReader, ContainersInTheProvidersOrderTheLastOneWins) {
  TestProvider provider(kProvider);
  provider.PlugIn();
  provider.AddContainer("a", &kSignature, &kExchange);
  // A longer name than the one listed before it is listed too.
  provider.AddContainer("b-a-container-with-a-much-longer-name-than-the-first", &kSecond, nullptr);
  EXPECT_EQ(Read(), SummaryOf(kSecond));
  // A container that will not open, and one whose certificates cannot be decoded, are skipped.
  provider.AddContainer("c-locked", &kSignature, nullptr, true);
  const std::vector<uint8_t> garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
  provider.AddContainer("d-undecodable", &garbage, &garbage);
  EXPECT_EQ(Read(), SummaryOf(kSecond));
}

// The key watcher's thread must never show a provider's "insert card" or PIN dialog: the listing is a
// verification context, every context is asked for silently, and a container that wants a PIN is skipped.
TEST(KeyCertificateReader, AsksEveryProviderSilently) {
  TestProvider provider(kProvider);
  provider.PlugIn();
  provider.AddContainer("a-needs-pin", &kSignature, nullptr);
  provider.AskUserFor("a-needs-pin");
  provider.AddContainer("b", &kExchange, nullptr);
  EXPECT_EQ(Read(), SummaryOf(kExchange));
  EXPECT_EQ(provider.UnsilentAcquires(), 0u);
  EXPECT_EQ(provider.DefaultContainerOpens(), 0u);
}

TEST(KeyCertificateReader, NothingReadableGivesTheEmptySummary) {
  {
    TestProvider provider(kProvider);  // registered, but no key plugged in: no default container
    EXPECT_EQ(Read(), "");
    provider.PlugIn();  // a key without containers
    EXPECT_EQ(Read(), "");
    provider.AddContainer("1", &kNothing, nullptr);
    EXPECT_EQ(Read(), "");
  }
  EXPECT_EQ(Read(), "");  // no longer registered
  EXPECT_EQ(ReadKeyCertificate(u""), u"");
  EXPECT_EQ(ReadKeyCertificate(u"No Such CSP"), u"");
  // Wine's and Windows' own software provider: no certificate on any of its keys.
  EXPECT_EQ(ReadKeyCertificate(u"Microsoft Enhanced Cryptographic Provider v1.0"), u"");
}

}  // namespace
}  // namespace Kestrilon::UsbKey
