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
  // A context of the provider for listing its containers: a verification context (no container is
  // opened, so no key is touched), asked for silently (CRYPT_VERIFYCONTEXT | CRYPT_SILENT: a provider
  // that would show an "insert card" or PIN dialog fails instead). nullptr when the provider is not
  // registered, will not load, or will not list without asking the user (a key provider without its key).
  static std::unique_ptr<CspContainer> OpenForListing(std::u16string_view provider);
  // A named container of the provider, opened silently; `ansiName` is the name as ContainerNames gives it,
  // in the ANSI code page's bytes. nullptr when it cannot be opened without asking the user.
  static std::unique_ptr<CspContainer> Open(std::u16string_view provider, std::string_view ansiName);
  ~CspContainer();  // releases the context
  CspContainer(const CspContainer&) = delete;
  CspContainer& operator=(const CspContainer&) = delete;

  // The names of every container of the provider, in the order it lists them (names of at most 2047
  // bytes; a longer one is cut short). Providers name containers in the ANSI code page (GBK on a
  // Chinese Windows): the names are those bytes, which reopen the container whatever they decode to.
  std::vector<std::string> ContainerNames() const;
  // The certificate stored with one of this container's keys (KP_CERTIFICATE, at most 8 KiB); nullopt
  // when there is no such key or it has no certificate.
  std::optional<std::vector<uint8_t>> KeyCertificate(CspKeySpec key) const;

 private:
  explicit CspContainer(uintptr_t handle) : handle_(handle) {}
  uintptr_t handle_;
};

}  // namespace Kestrilon::Platform
