// The summary of a certificate through crypt32: serial, issuer, subject and validity, as the page shows them.
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "usbkey/usbkey.h"
#include "platform/win32_api.h"

#include <wincrypt.h>

namespace Kestrilon::UsbKey {
namespace {

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};

// The stored serial is least significant first: printed from its last byte to its first.
std::string SerialText(const CRYPT_INTEGER_BLOB& serial) {
  const std::vector<uint8_t> reversed(std::make_reverse_iterator(serial.pbData + serial.cbData),
                                     std::make_reverse_iterator(serial.pbData));
  return Platform::HexEncode(reversed.data(), reversed.size());
}

// The name with its relative names most specific first ("CN=..., O=..., C=...").
std::string NameText(CERT_NAME_BLOB& name) {
  constexpr DWORD kFormat = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  const DWORD size = ::CertNameToStrW(X509_ASN_ENCODING, &name, kFormat, nullptr, 0);
  if (size <= 1) return {};
  std::wstring text(size, L'\0');
  ::CertNameToStrW(X509_ASN_ENCODING, &name, kFormat, text.data(), size);
  text.resize(size - 1);
  return Platform::ToUtf8(Platform::FromWide(text));
}

// One end of the validity period, as a local date "2017年03月02日"; empty when unreadable.
std::string LocalDate(const FILETIME& time) {
  FILETIME local;
  SYSTEMTIME parts;
  if (!::FileTimeToLocalFileTime(&time, &local) || !::FileTimeToSystemTime(&local, &parts)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%d年%02d月%02d日", parts.wYear, parts.wMonth, parts.wDay);
  return text;
}

}  // namespace

std::u16string SummarizeCertificate(const std::vector<uint8_t>& der) {
  if (der.empty()) return {};
  std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(::CertCreateCertificateContext(
      X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
  if (!certificate) return {};
  CERT_INFO& info = *certificate->pCertInfo;
  const std::string summary = SerialText(info.SerialNumber) + ";" + NameText(info.Issuer) + ";" +
                              NameText(info.Subject) + ";" + LocalDate(info.NotBefore) + "到" +
                              LocalDate(info.NotAfter);
  return Platform::ToUtf16(summary);
}

}  // namespace Kestrilon::UsbKey
