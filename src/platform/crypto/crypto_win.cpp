// Digests through CryptoAPI's AES provider (PROV_RSA_AES: MD4, MD5, SHA-1 and SHA-256 built in) and
// certificates decoded by crypt32.
#include <algorithm>
#include <array>
#include <iterator>
#include <memory>

#include "platform/crypto/crypto.h"
#include "platform/win32_api.h"

#include <wincrypt.h>

namespace Kestrilon::Platform {
namespace {

ALG_ID AlgorithmId(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::Md4: return CALG_MD4;
    case HashAlgorithm::Md5: return CALG_MD5;
    case HashAlgorithm::Sha1: return CALG_SHA1;
    case HashAlgorithm::Sha256: return CALG_SHA_256;
  }
  // Reached only for a value outside the four enumerators.
  return 0;
}

// The header stores handles as uintptr_t; these cast them back to CryptoAPI's handle types.
HCRYPTPROV ProviderHandle(uintptr_t handle) { return static_cast<HCRYPTPROV>(handle); }
HCRYPTHASH HashHandle(uintptr_t handle) { return static_cast<HCRYPTHASH>(handle); }

// Lets a unique_ptr release the certificate context on every return from DecodeCertificate.
struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};

// The name with its relative names most specific first ("CN=..., O=..., C=...").
std::u16string NameText(CERT_NAME_BLOB& name) {
  constexpr DWORD kFormat = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  // The first call only measures and counts the terminating null, so a size of 1 or less means an
  // empty name.
  const DWORD size = ::CertNameToStrW(X509_ASN_ENCODING, &name, kFormat, nullptr, 0);
  if (size <= 1) return {};
  std::wstring text(size, L'\0');
  ::CertNameToStrW(X509_ASN_ENCODING, &name, kFormat, text.data(), size);
  // For "CN=A" the size is 5; dropping the terminator leaves 4 characters.
  text.resize(size - 1);
  return FromWide(text);
}

std::optional<CalendarDate> LocalDate(const FILETIME& time) {
  FILETIME local;
  SYSTEMTIME parts;
  // The UTC time is converted to local time before it is split, so a validity end near midnight
  // UTC can fall on a neighbouring day.
  if (!::FileTimeToLocalFileTime(&time, &local) || !::FileTimeToSystemTime(&local, &parts)) return std::nullopt;
  return CalendarDate{parts.wYear, parts.wMonth, parts.wDay};
}

}  // namespace

CryptoProvider::CryptoProvider() {
  HCRYPTPROV provider = 0;
  // CRYPT_SILENT forbids any user interface; on failure the handle stays 0 and Ok() is false.
  if (::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
    handle_ = provider;
}

CryptoProvider::~CryptoProvider() {
  if (handle_) ::CryptReleaseContext(ProviderHandle(handle_), 0);
}

bool CryptoProvider::OffersHash(HashAlgorithm algorithm) const {
  // Availability is tested by creating and at once discarding a digest of that kind.
  return CryptoHash(*this, algorithm).Ok();
}

bool CryptoProvider::OffersAes256() const {
  HCRYPTKEY key = 0;
  // A throwaway key is generated only to see whether the provider can make one, and it is
  // destroyed at once.
  if (!handle_ || !::CryptGenKey(ProviderHandle(handle_), CALG_AES_256, 0, &key)) return false;
  ::CryptDestroyKey(key);
  return true;
}

CryptoHash::CryptoHash(const CryptoProvider& provider, HashAlgorithm algorithm) {
  HCRYPTHASH hash = 0;
  // Without a provider handle no hash is created, and Ok() is false.
  if (provider.handle_ && ::CryptCreateHash(ProviderHandle(provider.handle_), AlgorithmId(algorithm), 0, 0, &hash))
    handle_ = hash;
}

CryptoHash::~CryptoHash() {
  if (handle_) ::CryptDestroyHash(HashHandle(handle_));
}

bool CryptoHash::Update(const void* data, size_t size) {
  if (!handle_) return false;
  const auto* bytes = static_cast<const BYTE*>(data);
  while (size > 0) {
    // The data goes in pieces of at most 2^30 bytes so that each count fits a DWORD; 3 GiB plus
    // one byte takes four calls, and a size of zero takes none and succeeds.
    const DWORD step = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));  // the count is a DWORD
    if (!::CryptHashData(HashHandle(handle_), bytes, step, 0)) return false;
    bytes += step;
    size -= step;
  }
  return true;
}

std::vector<uint8_t> CryptoHash::Finish() {
  std::array<BYTE, 64> digest{};
  DWORD size = static_cast<DWORD>(digest.size());
  // Size goes in as the buffer's capacity and comes back as the digest's length, e.g. 16 for MD5
  // and 32 for SHA-256.
  if (!handle_ || !::CryptGetHashParam(HashHandle(handle_), HP_HASHVAL, digest.data(), &size, 0)) return {};
  return std::vector<uint8_t>(digest.begin(), digest.begin() + size);
}

std::optional<DecodedCertificate> DecodeCertificate(const std::vector<uint8_t>& der) {
  // Empty input is rejected before crypt32 is asked.
  if (der.empty()) return std::nullopt;
  std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(::CertCreateCertificateContext(
      X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
  if (!certificate) return std::nullopt;
  CERT_INFO& info = *certificate->pCertInfo;
  DecodedCertificate decoded;
  // crypt32 keeps the serial least significant byte first.
  const CRYPT_INTEGER_BLOB& serial = info.SerialNumber;
  // Reading the blob backwards turns crypt32's stored {0x02, 0x01} into {0x01, 0x02} for serial
  // 0x0102.
  decoded.serialNumber.assign(std::make_reverse_iterator(serial.pbData + serial.cbData),
                              std::make_reverse_iterator(serial.pbData));
  decoded.issuer = NameText(info.Issuer);
  decoded.subject = NameText(info.Subject);
  // Each end of the period is converted on its own, so either may be missing while the other is
  // present.
  decoded.notBefore = LocalDate(info.NotBefore);
  decoded.notAfter = LocalDate(info.NotAfter);
  return decoded;
}

}  // namespace Kestrilon::Platform
