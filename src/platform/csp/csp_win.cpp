// Key containers of CryptoAPI providers (of type PROV_RSA_FULL, as key vendors register their providers),
// always acquired silently: the key watcher's thread must never show a provider's dialog.
#include <algorithm>
#include <optional>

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

// The provider's name in the ANSI code page, when every character of it has a place there.
std::optional<std::string> AnsiText(std::u16string_view text) {
  const std::wstring wide = ToWide(text);
  BOOL lossy = FALSE;
  const int length = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
  if (lossy || (length <= 0 && !wide.empty())) return std::nullopt;
  std::string ansi(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), length, nullptr, &lossy);
  return lossy ? std::nullopt : std::optional<std::string>(std::move(ansi));
}

// Text in the ANSI code page.
std::u16string FromAnsi(std::string_view ansiName) {
  if (ansiName.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_ACP, 0, ansiName.data(), static_cast<int>(ansiName.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansiName.data(), static_cast<int>(ansiName.size()), wide.data(), length);
  return FromWide(wide.data(), wide.size());
}

// CryptAcquireContextA: providers take container names in the ANSI code page, and these are the bytes the
// provider listed. Where the provider's own name has no ANSI form (the W call would convert it too), the
// container's name goes through the code page and back, which keeps every name the provider could list.
HCRYPTPROV Acquire(std::u16string_view provider, const char* container, DWORD flags) {
  HCRYPTPROV handle = 0;
  if (const std::optional<std::string> ansiProvider = AnsiText(provider)) {
    if (!::CryptAcquireContextA(&handle, container, ansiProvider->c_str(), PROV_RSA_FULL, flags)) return 0;
    return handle;
  }
  const std::wstring providerName = ToWide(provider);
  const std::wstring name = container ? ToWide(FromAnsi(container)) : std::wstring();
  if (!::CryptAcquireContextW(&handle, container ? name.c_str() : nullptr, providerName.c_str(), PROV_RSA_FULL, flags))
    return 0;
  return handle;
}

}  // namespace

std::unique_ptr<CspContainer> CspContainer::OpenForListing(std::u16string_view provider) {
  const HCRYPTPROV handle = Acquire(provider, nullptr, CRYPT_VERIFYCONTEXT | CRYPT_SILENT);
  return handle ? std::unique_ptr<CspContainer>(new CspContainer(handle)) : nullptr;
}

std::unique_ptr<CspContainer> CspContainer::Open(std::u16string_view provider, std::string_view ansiName) {
  const std::string name(ansiName);
  const HCRYPTPROV handle = Acquire(provider, name.c_str(), CRYPT_SILENT);
  return handle ? std::unique_ptr<CspContainer>(new CspContainer(handle)) : nullptr;
}

CspContainer::~CspContainer() { ::CryptReleaseContext(ProviderHandle(handle_), 0); }

std::vector<std::string> CspContainer::ContainerNames() const {
  std::vector<std::string> names;
  // Each listing call offers the whole buffer, so a name longer than the one before it is still listed.
  for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
    std::vector<BYTE> buffer(kContainerNameBuffer, 0);
    DWORD size = kContainerNameBuffer;
    if (!::CryptGetProvParam(ProviderHandle(handle_), PP_ENUMCONTAINERS, buffer.data(), &size, flags)) break;
    buffer.back() = 0;  // the name is null-terminated; a provider that fills the buffer is cut short
    names.emplace_back(reinterpret_cast<const char*>(buffer.data()));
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
