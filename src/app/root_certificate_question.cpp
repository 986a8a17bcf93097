// The question before a new root certificate enters the user's "ROOT" store, asked as Windows asks it:
// who the certificate claims to be and its thumbprint, installed only on the first choice.
#include "app/assistant_app.h"
#include "host/host.h"
#include "platform/certstore/certstore.h"

namespace Kestrilon::App {
namespace {

bool AskToTrustRoot(const Platform::DerCertificate& der) {
  const std::optional<Platform::CertificateDetails> details = Platform::DescribeCertificate(der);
  if (!details) return false;
  const std::u16string claimed = Platform::CertificateOrganization(der).value_or(details->subject);
  const std::u16string content = u"即将安装一个声称代表以下机构的证书颁发机构的根证书：\n" + claimed +
                                 u"\n\n无法确认此证书确实来自该机构，请与其核对证书的指纹 (SHA-1)：\n" +
                                 details->thumbprint + u"\n\n安装后，此机构颁发的所有证书都将受到信任。";
  return UI::AskYesNo(content, std::u16string(u"是否安装此根证书？"), std::u16string(u"安全警告"),
                      std::u16string(u"是"), std::u16string(u"否")) == UI::IDYES;
}

}  // namespace

void InstallRootCertificateQuestion() { Platform::SetRootStoreConfirmation(AskToTrustRoot); }

}  // namespace Kestrilon::App
