#pragma once
// The crypto API pieces the Windows digests and the algorithm registration share (private to util/).
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32_api.h"

#include <wincrypt.h>

namespace Kestrilon::Util {

// A verification context of the AES provider (PROV_RSA_AES), released when the object goes; Get() is 0
// when the provider cannot be had.
class CryptoProvider {
 public:
  CryptoProvider();
  ~CryptoProvider();
  CryptoProvider(const CryptoProvider&) = delete;
  CryptoProvider& operator=(const CryptoProvider&) = delete;
  HCRYPTPROV Get() const { return provider_; }

 private:
  HCRYPTPROV provider_ = 0;
};

// The digest a name stands for ("MD5", "sha-256", ...; case-insensitive), nullopt for another name.
std::optional<ALG_ID> DigestAlgorithmByName(std::string_view name);
// The digest of `bytes` as lower-case hexadecimal, empty when the algorithm is unavailable.
std::string DigestHexWith(ALG_ID algorithm, std::string_view bytes);

}  // namespace Kestrilon::Util
