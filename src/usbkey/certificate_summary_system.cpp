// The summary of a certificate as the system decodes it (platform/crypto): serial, issuer, subject and
// validity, as the page shows them.
#include <cstdio>

#include "platform/bytes/bytes.h"
#include "platform/crypto/crypto.h"
#include "platform/text/text.h"
#include "usbkey/usbkey.h"

namespace Kestrilon::UsbKey {
namespace {

// One end of the validity period, as a local date "2017年03月02日"; empty when unreadable.
std::string DateText(const std::optional<Platform::CalendarDate>& date) {
  if (!date) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%d年%02d月%02d日", date->year, date->month, date->day);
  return text;
}

}  // namespace

std::u16string SummarizeCertificate(const std::vector<uint8_t>& der) {
  const std::optional<Platform::DecodedCertificate> certificate = Platform::DecodeCertificate(der);
  if (!certificate) return {};
  const std::vector<uint8_t>& serial = certificate->serialNumber;
  const std::string summary = Platform::HexEncode(serial.data(), serial.size()) + ";" +
                              Platform::ToUtf8(certificate->issuer) + ";" + Platform::ToUtf8(certificate->subject) +
                              ";" + DateText(certificate->notBefore) + "到" + DateText(certificate->notAfter);
  return Platform::ToUtf16(summary);
}

}  // namespace Kestrilon::UsbKey
