// Key containers named in Chinese, under a Chinese ANSI code page (936, GBK), as on a Chinese Windows:
// the provider lists and takes the names in that code page, and the reader reopens each by its bytes.
// CTest runs this program through chinese_ansi_locale.sh, which gives Wine that code page.
#include <gtest/gtest.h>

#include "platform/csp/csp.h"
#include "platform/text/text.h"
#include "usbkey/key_token_fixture.h"
#include "usbkey/usbkey.h"

#include <windows.h>

namespace Kestrilon::UsbKey {
namespace {

using Testing::CertificateSpec;
using Testing::MakeCertificate;
using Testing::TestProvider;

constexpr char16_t kProvider[] = u"Kestrilon Test Key CSP v1.0";

std::vector<uint8_t> CertificateFor(const std::string& commonName) {
  CertificateSpec wanted;
  wanted.subject = {{"C", "CN"}, {"O", "银行"}, {"CN", commonName}};
  return MakeCertificate(wanted);
}

TEST(KeyContainerNames, AContainerNamedInChineseOpens) {
  ASSERT_EQ(::GetACP(), 936u) << "the test needs the Chinese ANSI code page (chinese_ansi_locale.sh)";
  const std::vector<uint8_t> certificate = CertificateFor("张三");
  TestProvider provider(kProvider);
  provider.PlugIn();
  provider.AddContainer("张三的证书", &certificate, nullptr);

  // The provider lists the name's GBK bytes, not UTF-8.
  const auto listing = Platform::CspContainer::OpenForListing(kProvider);
  ASSERT_TRUE(listing);
  const std::vector<std::string> names = listing->ContainerNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "\xd5\xc5\xc8\xfd\xb5\xc4\xd6\xa4\xca\xe9");

  const std::u16string summary = ReadKeyCertificate(kProvider);
  EXPECT_FALSE(summary.empty());
  EXPECT_EQ(summary, SummarizeCertificate(certificate));
  EXPECT_NE(Platform::ToUtf8(summary).find("张三"), std::string::npos);
}

}  // namespace
}  // namespace Kestrilon::UsbKey
