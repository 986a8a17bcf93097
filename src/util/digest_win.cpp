// Digests of bytes and files through the system's crypto API (CryptoAPI's AES provider, there from
// Windows XP SP3 on: MD4, MD5, SHA-1 and SHA-256), as lower-case hexadecimal.
#include <array>
#include <fstream>

#include "platform/bytes/bytes.h"
#include "util/digest.h"
#include "util/digest_win.h"

namespace Kestrilon::Util {
namespace {

// Maps the enum to the CryptoAPI ids the AES provider offers; 0 for a value outside the four
// cases.
ALG_ID AlgorithmId(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Md4: return CALG_MD4;
    case DigestAlgorithm::Md5: return CALG_MD5;
    case DigestAlgorithm::Sha1: return CALG_SHA1;
    case DigestAlgorithm::Sha256: return CALG_SHA_256;
  }
  return 0;
}

// Owns a hash object.
class Hash {
 public:
  // Without a provider no hash is created; a failed create resets hash_ so Ok() reports false and
  // the destructor skips it.
  Hash(HCRYPTPROV provider, ALG_ID algorithm) {
    if (provider == 0 || !::CryptCreateHash(provider, algorithm, 0, 0, &hash_)) hash_ = 0;
  }
  ~Hash() {
    if (hash_) ::CryptDestroyHash(hash_);
  }
  // Copying is deleted so the handle is destroyed exactly once.
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  bool Ok() const { return hash_ != 0; }
  // CryptHashData takes a DWORD length, so the data goes in steps of at most 1 GiB: 3 GiB plus 5
  // bytes is four calls, the last of 5 bytes. Zero bytes make no call and succeed.
  bool Update(const void* data, size_t size) {
    const auto* bytes = static_cast<const BYTE*>(data);
    while (size > 0) {
      const DWORD step = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
      if (!::CryptHashData(hash_, bytes, step, 0)) return false;
      bytes += step;
      size -= step;
    }
    return true;
  }
  // Reading HP_HASHVAL finishes the hash, so call this once, after every Update. The 64-byte
  // buffer exceeds SHA-256's 32; size comes back as the digest's length.
  std::string Hex() {
    std::array<BYTE, 64> digest{};
    DWORD size = static_cast<DWORD>(digest.size());
    if (!::CryptGetHashParam(hash_, HP_HASHVAL, digest.data(), &size, 0)) return {};
    return Platform::HexEncode(digest.data(), size);
  }

 private:
  HCRYPTHASH hash_ = 0;
};

}  // namespace

// On failure provider_ is left 0, which Hash takes as no provider.
CryptoProvider::CryptoProvider() {
  // Keys are never stored: a verification context needs no key container of the user's.
  if (!::CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
    provider_ = 0;
}

CryptoProvider::~CryptoProvider() {
  if (provider_) ::CryptReleaseContext(provider_, 0);
}

// Same matching as the lookup in digest_system.cpp (ASCII upper-casing, no trimming), but
// answering the CryptoAPI id directly.
std::optional<ALG_ID> DigestAlgorithmByName(std::string_view name) {
  const std::string upper = [&] {
    std::string text(name);
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
  }();
  if (upper == "MD4") return CALG_MD4;
  if (upper == "MD5") return CALG_MD5;
  if (upper == "SHA1" || upper == "SHA-1") return CALG_SHA1;
  if (upper == "SHA256" || upper == "SHA-256" || upper == "SHA2-256") return CALG_SHA_256;
  return std::nullopt;
}

// Acquires and releases a provider on every call; empty when the provider, the hash or an update
// fails.
std::string DigestHexWith(ALG_ID algorithm, std::string_view bytes) {
  CryptoProvider provider;
  Hash hash(provider.Get(), algorithm);
  if (!hash.Ok() || !hash.Update(bytes.data(), bytes.size())) return {};
  return hash.Hex();
}

std::string DigestHex(DigestAlgorithm algorithm, std::string_view bytes) {
  return DigestHexWith(AlgorithmId(algorithm), bytes);
}

std::string Md5Hex(std::string_view bytes) { return DigestHex(DigestAlgorithm::Md5, bytes); }
std::string Sha1Hex(std::string_view bytes) { return DigestHex(DigestAlgorithm::Sha1, bytes); }
std::string Sha256Hex(std::string_view bytes) { return DigestHex(DigestAlgorithm::Sha256, bytes); }

bool FileDigestHex(DigestAlgorithm algorithm, const std::filesystem::path& file, std::string& hex) {
  std::error_code error;
  // An error from is_directory counts as not a folder; the open below then decides.
  if (std::filesystem::is_directory(file, error)) return false;  // a folder has no content
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  CryptoProvider provider;
  Hash hash(provider.Get(), AlgorithmId(algorithm));
  if (!hash.Ok()) return false;
  std::array<char, 64 * 1024> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    const std::streamsize got = in.gcount();
    // A failed update stops at once and answers false, leaving hex untouched.
    if (got > 0 && !hash.Update(buffer.data(), static_cast<size_t>(got))) return false;
  }
  if (!in.eof()) return false;  // a read error is not the end of the file
  std::string result = hash.Hex();
  if (result.empty()) return false;
  hex = std::move(result);
  return true;
}

}  // namespace Kestrilon::Util
