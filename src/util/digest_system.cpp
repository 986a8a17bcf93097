// Digests of bytes and files through the system's crypto API (platform/crypto), as lower-case hexadecimal.
#include <array>
#include <fstream>

#include "platform/bytes/bytes.h"
#include "platform/crypto/crypto.h"
#include "util/digest.h"
#include "util/digest_system.h"
#include "util/file_helpers_internal.h"

namespace Kestrilon::Util {
namespace {

// A value outside the four cases falls back to SHA-256 rather than failing.
Platform::HashAlgorithm SystemAlgorithm(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Md4: return Platform::HashAlgorithm::Md4;
    case DigestAlgorithm::Md5: return Platform::HashAlgorithm::Md5;
    case DigestAlgorithm::Sha1: return Platform::HashAlgorithm::Sha1;
    case DigestAlgorithm::Sha256: return Platform::HashAlgorithm::Sha256;
  }
  return Platform::HashAlgorithm::Sha256;
}

// An empty digest becomes an empty string, which FileDigestHex reports as failure.
std::string HexOf(const std::vector<uint8_t>& digest) { return Platform::HexEncode(digest.data(), digest.size()); }

}  // namespace

// Only ASCII a-z are upper-cased and nothing is trimmed: "sha-256" and "Sha1" match, " MD5" and
// "SHA_256" do not.
std::optional<DigestAlgorithm> DigestAlgorithmByName(std::string_view name) {
  const std::string upper = [&] {
    std::string text(name);
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
  }();
  if (upper == "MD4") return DigestAlgorithm::Md4;
  if (upper == "MD5") return DigestAlgorithm::Md5;
  if (upper == "SHA1" || upper == "SHA-1") return DigestAlgorithm::Sha1;
  if (upper == "SHA256" || upper == "SHA-256" || upper == "SHA2-256") return DigestAlgorithm::Sha256;
  return std::nullopt;
}

// A provider and hash object are made per call and go with it; an unusable hash or a failed update
// answers empty.
std::string DigestHex(DigestAlgorithm algorithm, std::string_view bytes) {
  Platform::CryptoProvider provider;
  Platform::CryptoHash hash(provider, SystemAlgorithm(algorithm));
  if (!hash.Ok() || !hash.Update(bytes.data(), bytes.size())) return {};
  return HexOf(hash.Finish());
}

std::string Md5Hex(std::string_view bytes) { return DigestHex(DigestAlgorithm::Md5, bytes); }
std::string Sha1Hex(std::string_view bytes) { return DigestHex(DigestAlgorithm::Sha1, bytes); }
std::string Sha256Hex(std::string_view bytes) { return DigestHex(DigestAlgorithm::Sha256, bytes); }

// On any failure (unopenable file or folder, unavailable algorithm, failed update, read error) it
// answers false and leaves hex as it was.
bool FileDigestHex(DigestAlgorithm algorithm, const std::filesystem::path& file, std::string& hex, bool nativeView) {
  std::ifstream in = OpenForDigest(file, nativeView);
  if (!in.is_open()) return false;
  // The hash is checked before any reading, so an unavailable algorithm costs no file read.
  Platform::CryptoProvider provider;
  Platform::CryptoHash hash(provider, SystemAlgorithm(algorithm));
  if (!hash.Ok()) return false;
  std::array<char, 64 * 1024> buffer;
  // The short last read leaves the stream failed, but its gcount bytes are hashed before the loop
  // test ends it.
  while (in) {
    in.read(buffer.data(), buffer.size());
    const std::streamsize got = in.gcount();
    if (got > 0 && !hash.Update(buffer.data(), static_cast<size_t>(got))) return false;
  }
  if (!in.eof()) return false;  // a read error is not the end of the file
  std::string result = HexOf(hash.Finish());
  if (result.empty()) return false;
  hex = std::move(result);
  return true;
}

}  // namespace Kestrilon::Util
