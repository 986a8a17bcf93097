#pragma once
// Cryptographic service providers (CryptoAPI): the key providers of Windows, as PKCS#11 modules are
// Linux's (platform/pkcs11). A provider is known by its name; its key containers are opened one at a
// time and released by their owners. Only what reading a key's certificates needs is offered.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrilon::Platform {

// The two keys a container may hold (AT_SIGNATURE, AT_KEYEXCHANGE).
enum class CspKeySpec { Signature, Exchange };

class CspContainer {
 public:
  // The provider's default container: nullptr when the provider is not registered, will not load, or
  // has no default container (a key provider without its key plugged in).
  static std::unique_ptr<CspContainer> OpenDefault(std::u16string_view provider);
  // A named container of the provider; nullptr when it cannot be opened.
  static std::unique_ptr<CspContainer> Open(std::u16string_view provider, std::u16string_view container);
  ~CspContainer();  // releases the context
  CspContainer(const CspContainer&) = delete;
  CspContainer& operator=(const CspContainer&) = delete;

  // The names of every container of the provider, in the order it lists them (names of at most 2047
  // bytes; a longer one is cut short).
  std::vector<std::u16string> ContainerNames() const;
  // The certificate stored with one of this container's keys (KP_CERTIFICATE, at most 8 KiB); nullopt
  // when there is no such key or it has no certificate.
  std::optional<std::vector<uint8_t>> KeyCertificate(CspKeySpec key) const;

 private:
  explicit CspContainer(uintptr_t handle) : handle_(handle) {}
  uintptr_t handle_;
};

}  // namespace Kestrilon::Platform
