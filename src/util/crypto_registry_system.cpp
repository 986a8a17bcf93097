// The crypto algorithms the program looks up by name, on the system's crypto API (platform/crypto): its
// AES provider has them all built in, so registering proves each is there (a hash of each digest, an
// AES-256 key) and keeps the provider open until the release at exit.
#include <memory>
#include <mutex>
#include <string>

#include "platform/crypto/crypto.h"
#include "util/digest.h"
#include "util/digest_system.h"

namespace Kestrilon::Util {
namespace {

struct Registry {
  std::mutex lock;
  std::unique_ptr<Platform::CryptoProvider> provider;  // held while registered
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

bool IsCipherName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper == "AES-256-CBC" || upper == "AES256";
}

bool ProvidesEverything(const Platform::CryptoProvider& provider) {
  using Platform::HashAlgorithm;
  for (const HashAlgorithm digest : {HashAlgorithm::Md4, HashAlgorithm::Md5, HashAlgorithm::Sha1, HashAlgorithm::Sha256})
    if (!provider.OffersHash(digest)) return false;
  return provider.OffersAes256();
}

}  // namespace

Platform::HRESULT RegisterCryptoAlgorithms() {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  if (registry.provider) return Platform::S_OK;
  auto provider = std::make_unique<Platform::CryptoProvider>();
  if (!ProvidesEverything(*provider)) return Platform::E_FAIL;
  registry.provider = std::move(provider);
  return Platform::S_OK;
}

void ReleaseCryptoAlgorithms() {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  registry.provider.reset();
}

bool IsCryptoAlgorithmAvailable(std::string_view name) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  return registry.provider && (DigestAlgorithmByName(name) || IsCipherName(name));
}

bool DigestHexByName(std::string_view name, std::string_view bytes, std::string& hex) {
  const std::optional<DigestAlgorithm> algorithm = DigestAlgorithmByName(name);
  if (!algorithm || !IsCryptoAlgorithmAvailable(name)) return false;
  std::string result = DigestHex(*algorithm, bytes);
  if (result.empty()) return false;
  hex = std::move(result);
  return true;
}

}  // namespace Kestrilon::Util
