// Digests of bytes and files through OpenSSL's EVP interface, as lower-case hexadecimal.
#include "util/digest.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

#include "platform/bytes/bytes.h"
#include "util/file_helpers_internal.h"

namespace Kestrilon::Util {
namespace {

// Deleter that lets the unique_ptr free the digest context on every return path of Compute, failed
// ones included.
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;
using FetchedMd = std::unique_ptr<EVP_MD, MdFree>;

const char* AlgorithmName(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Md4: return "MD4";
    case DigestAlgorithm::Md5: return "MD5";
    case DigestAlgorithm::Sha1: return "SHA1";
    case DigestAlgorithm::Sha256: return "SHA256";
  }
  return "";
}

// Feeds `source` to a digest context and returns the hex digest, or empty when the algorithm is
// unavailable or `source` reports a failure.
template <typename Feed>
std::string Compute(const char* name, Feed&& feed) {
  // The default library context and no property query: a null result means the loaded providers
  // offer no such digest.
  FetchedMd md(EVP_MD_fetch(nullptr, name, nullptr));
  MdContext context(EVP_MD_CTX_new());
  if (!md || !context || EVP_DigestInit_ex(context.get(), md.get(), nullptr) != 1) return {};
  // A failed feed is reported as an empty string, the same answer as an unavailable algorithm, so
  // callers cannot tell the two apart.
  if (!feed(context.get())) return {};
  // EVP_MAX_MD_SIZE bounds every digest; Final writes the actual length into size, e.g. 32 bytes
  // for SHA-256, giving 64 hex characters.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) return {};
  return Platform::HexEncode(digest.data(), size);
}

}  // namespace

// One update over the whole view; an empty view still yields the digest of zero bytes, not an
// empty string.
std::string DigestHexByNameOrEmpty(const char* name, std::string_view bytes) {
  return Compute(name, [&](EVP_MD_CTX* context) {
    return EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1;
  });
}

std::string DigestHex(DigestAlgorithm algorithm, std::string_view bytes) {
  return DigestHexByNameOrEmpty(AlgorithmName(algorithm), bytes);
}

std::string Md5Hex(std::string_view bytes) { return DigestHex(DigestAlgorithm::Md5, bytes); }
std::string Sha1Hex(std::string_view bytes) { return DigestHex(DigestAlgorithm::Sha1, bytes); }
std::string Sha256Hex(std::string_view bytes) { return DigestHex(DigestAlgorithm::Sha256, bytes); }

bool FileDigestHex(DigestAlgorithm algorithm, const std::filesystem::path& file, std::string& hex, bool nativeView) {
  std::ifstream in = OpenForDigest(file, nativeView);
  if (!in.is_open()) return false;
  std::string result = Compute(AlgorithmName(algorithm), [&](EVP_MD_CTX* context) {
    std::array<char, 64 * 1024> buffer;
    // A short last read sets eof and fail, yet gcount still reports its bytes, which are hashed
    // before the loop ends: a 100 000-byte file is read as 65 536 then 34 464 bytes.
    while (in) {
      in.read(buffer.data(), buffer.size());
      std::streamsize got = in.gcount();
      if (got > 0 && EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(got)) != 1) return false;
    }
    return in.eof();  // a read error is not the end of the file
  });
  if (result.empty()) return false;
  hex = std::move(result);
  return true;
}

}  // namespace Kestrilon::Util
