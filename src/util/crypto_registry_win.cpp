// The crypto algorithms the program looks up by name, on Windows: the AES provider of the crypto API
// has them all built in, so registering proves each is there (a hash object of each digest, an AES-256
// key) and keeps the provider open until the release at exit. (S_OK and E_FAIL: <windows.h>'s macros,
// the same values as platform/status.h's.)
#include <memory>
#include <mutex>
#include <string>

#include "util/digest.h"
#include "util/digest_win.h"

namespace Kestrilon::Util {
namespace {

struct Registry {
  std::mutex lock;
  std::unique_ptr<CryptoProvider> provider;  // held while registered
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

bool ProvidesEverything(HCRYPTPROV provider) {
  if (provider == 0) return false;
  for (const ALG_ID digest : {CALG_MD4, CALG_MD5, CALG_SHA1, CALG_SHA_256}) {
    HCRYPTHASH hash = 0;
    if (!::CryptCreateHash(provider, digest, 0, 0, &hash)) return false;
    ::CryptDestroyHash(hash);
  }
  HCRYPTKEY key = 0;  // CBC is the provider's default mode for a block cipher
  if (!::CryptGenKey(provider, CALG_AES_256, 0, &key)) return false;
  ::CryptDestroyKey(key);
  return true;
}

}  // namespace

Platform::HRESULT RegisterCryptoAlgorithms() {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  if (registry.provider) return S_OK;
  auto provider = std::make_unique<CryptoProvider>();
  if (!ProvidesEverything(provider->Get())) return E_FAIL;
  registry.provider = std::move(provider);
  return S_OK;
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
  const std::optional<ALG_ID> algorithm = DigestAlgorithmByName(name);
  if (!algorithm || !IsCryptoAlgorithmAvailable(name)) return false;
  std::string result = DigestHexWith(*algorithm, bytes);
  if (result.empty()) return false;
  hex = std::move(result);
  return true;
}

}  // namespace Kestrilon::Util
