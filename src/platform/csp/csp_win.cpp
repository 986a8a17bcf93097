// Key containers of CryptoAPI providers (CryptAcquireContextW of type PROV_RSA_FULL, as key vendors
// register their providers).
#include <algorithm>

#include "platform/csp/csp.h"
#include "platform/text/text.h"
#include "platform/win32_api.h"

#include <wincrypt.h>

namespace Kestrilon::Platform {
namespace {

// The buffers as the key reader has always sized them: a container name, a key's certificate.
constexpr DWORD kContainerNameBuffer = 2048;
constexpr DWORD kCertificateBuffer = 8192;

HCRYPTPROV ProviderHandle(uintptr_t handle) { return static_cast<HCRYPTPROV>(handle); }

// Owns a key of a container.
class UserKey {
 public:
  UserKey(HCRYPTPROV container, DWORD keySpec) {
    if (!::CryptGetUserKey(container, keySpec, &key_)) key_ = 0;
  }
  ~UserKey() {
    if (key_) ::CryptDestroyKey(key_);
  }
  UserKey(const UserKey&) = delete;
  UserKey& operator=(const UserKey&) = delete;
  HCRYPTKEY Get() const { return key_; }

 private:
  HCRYPTKEY key_ = 0;
};

// A context of the provider's container (the default one for null), 0 when it cannot be had.
HCRYPTPROV Acquire(const wchar_t* container, std::u16string_view provider) {
  const std::wstring providerName = ToWide(provider);
  HCRYPTPROV handle = 0;
  if (!::CryptAcquireContextW(&handle, container, providerName.c_str(), PROV_RSA_FULL, 0)) return 0;
  return handle;
}

}  // namespace

std::unique_ptr<CspContainer> CspContainer::OpenDefault(std::u16string_view provider) {
  const HCRYPTPROV handle = Acquire(nullptr, provider);
  return handle ? std::unique_ptr<CspContainer>(new CspContainer(handle)) : nullptr;
}

std::unique_ptr<CspContainer> CspContainer::Open(std::u16string_view provider, std::u16string_view container) {
  const std::wstring name = ToWide(container);
  const HCRYPTPROV handle = Acquire(name.c_str(), provider);
  return handle ? std::unique_ptr<CspContainer>(new CspContainer(handle)) : nullptr;
}

CspContainer::~CspContainer() { ::CryptReleaseContext(ProviderHandle(handle_), 0); }

std::vector<std::u16string> CspContainer::ContainerNames() const {
  std::vector<std::u16string> names;
  // Each listing call offers the whole buffer, so a name longer than the one before it is still listed.
  for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
    std::vector<BYTE> buffer(kContainerNameBuffer, 0);
    DWORD size = kContainerNameBuffer;
    if (!::CryptGetProvParam(ProviderHandle(handle_), PP_ENUMCONTAINERS, buffer.data(), &size, flags)) break;
    buffer.back() = 0;  // the name is null-terminated; a provider that fills the buffer is cut short
    names.push_back(ToUtf16(reinterpret_cast<const char*>(buffer.data())));
  }
  return names;
}

std::optional<std::vector<uint8_t>> CspContainer::KeyCertificate(CspKeySpec keySpec) const {
  UserKey key(ProviderHandle(handle_), keySpec == CspKeySpec::Signature ? AT_SIGNATURE : AT_KEYEXCHANGE);
  if (!key.Get()) return std::nullopt;
  std::vector<uint8_t> certificate(kCertificateBuffer, 0);
  DWORD size = kCertificateBuffer;
  if (!::CryptGetKeyParam(key.Get(), KP_CERTIFICATE, certificate.data(), &size, 0)) return std::nullopt;
  certificate.resize(std::min<DWORD>(size, kCertificateBuffer));
  return certificate;
}

}  // namespace Kestrilon::Platform
