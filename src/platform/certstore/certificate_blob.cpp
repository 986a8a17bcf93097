// The "Blob" value a registry certificate store keeps per certificate: serialized properties, of which
// the encoded certificate is one. The same bytes on every system.
#include "platform/bytes/bytes.h"
#include "platform/certstore/certstore.h"

namespace Kestrilon::Platform {
namespace {

constexpr uint32_t kCertificateProperty = 32;  // CERT_CERT_PROP_ID
constexpr uint32_t kReservedWord = 1;

}  // namespace

std::vector<uint8_t> EncodeCertificateBlob(const DerCertificate& der) {
  std::vector<uint8_t> blob;
  blob.reserve(der.size() + 12);
  AppendLe32(blob, kCertificateProperty);
  AppendLe32(blob, kReservedWord);
  AppendLe32(blob, static_cast<uint32_t>(der.size()));
  blob.insert(blob.end(), der.begin(), der.end());
  return blob;
}

bool DecodeCertificateBlob(const uint8_t* data, size_t size, DerCertificate& der) {
  size_t offset = 0;
  while (size - offset >= 12) {
    uint32_t property = ReadLe32(data + offset);
    uint32_t length = ReadLe32(data + offset + 8);
    offset += 12;
    if (length > size - offset) return false;
    if (property == kCertificateProperty) {
      der.assign(data + offset, data + offset + length);
      return true;
    }
    offset += length;
  }
  return false;
}

}  // namespace Kestrilon::Platform
