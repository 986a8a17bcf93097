#pragma once
// The system's crypto API: digests, and the decoding of certificates, as the Windows build needs them
// (CryptoAPI's AES provider, there from Windows XP SP3 on, and crypt32). Linux has no system facility
// for either: util/ and usbkey/ use OpenSSL there.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Kestrilon::Platform {

enum class HashAlgorithm { Md4, Md5, Sha1, Sha256 };

// A verification context of the system's AES provider: no key container of the user's is opened and no
// key is ever stored. Ok() is false when the provider cannot be had.
class CryptoProvider {
 public:
  CryptoProvider();
  ~CryptoProvider();
  CryptoProvider(const CryptoProvider&) = delete;
  CryptoProvider& operator=(const CryptoProvider&) = delete;

  bool Ok() const { return handle_ != 0; }
  // Whether the provider computes this digest.
  bool OffersHash(HashAlgorithm algorithm) const;
  // Whether it makes AES-256 keys (CBC is its mode for a block cipher unless told otherwise).
  bool OffersAes256() const;

 private:
  friend class CryptoHash;
  uintptr_t handle_ = 0;
};

// One digest being computed; the provider must outlive it.
class CryptoHash {
 public:
  CryptoHash(const CryptoProvider& provider, HashAlgorithm algorithm);
  ~CryptoHash();
  CryptoHash(const CryptoHash&) = delete;
  CryptoHash& operator=(const CryptoHash&) = delete;

  // False when the provider (or this digest) is unavailable.
  bool Ok() const { return handle_ != 0; }
  // Feeds bytes of any length; false when the provider refuses them.
  bool Update(const void* data, size_t size);
  // The digest of everything fed; empty when it cannot be had. Nothing may be fed afterwards.
  std::vector<uint8_t> Finish();

 private:
  uintptr_t handle_ = 0;
};

struct CalendarDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

// What a certificate says, as the system reads it.
struct DecodedCertificate {
  std::vector<uint8_t> serialNumber;  // the encoded bytes, most significant first
  // X.500 name texts with the relative names most specific first ("CN=..., O=..., C=..."); empty when
  // the system cannot write the name.
  std::u16string issuer;
  std::u16string subject;
  // The ends of the validity period as days of the local time zone; none when one cannot be converted.
  std::optional<CalendarDate> notBefore;
  std::optional<CalendarDate> notAfter;
};
// nullopt when the bytes are no DER certificate.
std::optional<DecodedCertificate> DecodeCertificate(const std::vector<uint8_t>& der);

}  // namespace Kestrilon::Platform
