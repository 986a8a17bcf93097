// Reading the certificate of the key behind a cryptographic service provider (CryptoAPI).
//
// Every key container of the provider is opened in the order the provider lists them; of each, the
// signature key's certificate is read, then the exchange key's. The last certificate read wins.
#include <memory>
#include <optional>

#include "platform/text/text.h"
#include "usbkey/usbkey.h"
#include "platform/win32_api.h"

#include <wincrypt.h>

namespace Kestrilon::UsbKey {
namespace {

// The provider's buffers as the reader has always sized them: a container name, a key's certificate.
constexpr DWORD kContainerNameBuffer = 2048;
constexpr DWORD kCertificateBuffer = 8192;

class ProviderContext {
 public:
  // A container of the provider; the default one when `container` is null.
  ProviderContext(const wchar_t* container, const std::wstring& provider) {
    if (!::CryptAcquireContextW(&handle_, container, provider.c_str(), PROV_RSA_FULL, 0)) handle_ = 0;
  }
  ~ProviderContext() {
    if (handle_) ::CryptReleaseContext(handle_, 0);
  }
  ProviderContext(const ProviderContext&) = delete;
  ProviderContext& operator=(const ProviderContext&) = delete;
  HCRYPTPROV Get() const { return handle_; }

 private:
  HCRYPTPROV handle_ = 0;
};

struct KeyDestroy {
  void operator()(HCRYPTKEY* key) const {
    ::CryptDestroyKey(*key);
    delete key;
  }
};

// The container names, in the provider's order. Each listing call offers the whole buffer, so a name
// longer than the one before it is still listed.
std::vector<std::string> ContainerNames(HCRYPTPROV provider) {
  std::vector<std::string> names;
  for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
    std::vector<BYTE> buffer(kContainerNameBuffer, 0);
    DWORD size = kContainerNameBuffer;
    if (!::CryptGetProvParam(provider, PP_ENUMCONTAINERS, buffer.data(), &size, flags)) break;
    buffer.back() = 0;  // the name is null-terminated; a provider that fills the buffer is cut short
    names.emplace_back(reinterpret_cast<const char*>(buffer.data()));
  }
  return names;
}

// The summary of the certificate on one key of a container; nullopt when the key, its certificate or
// the certificate's decoding is missing.
std::optional<std::u16string> ReadKeySummary(HCRYPTPROV container, DWORD keySpec) {
  HCRYPTKEY raw = 0;
  if (!::CryptGetUserKey(container, keySpec, &raw)) return std::nullopt;
  std::unique_ptr<HCRYPTKEY, KeyDestroy> key(new HCRYPTKEY(raw));
  std::vector<uint8_t> certificate(kCertificateBuffer, 0);
  DWORD size = kCertificateBuffer;
  if (!::CryptGetKeyParam(*key, KP_CERTIFICATE, certificate.data(), &size, 0)) return std::nullopt;
  certificate.resize(std::min<DWORD>(size, kCertificateBuffer));
  std::u16string summary = SummarizeCertificate(certificate);
  if (summary.empty()) return std::nullopt;
  return summary;
}

}  // namespace

std::u16string ReadKeyCertificate(std::u16string_view providerName) {
  std::u16string summary;
  if (providerName.empty()) return summary;
  const std::wstring provider = Platform::ToWide(providerName);
  // No default container: an unknown provider, or no key plugged in.
  ProviderContext defaultContainer(nullptr, provider);
  if (!defaultContainer.Get()) return summary;
  for (const std::string& name : ContainerNames(defaultContainer.Get())) {
    const std::wstring container = Platform::ToWide(Platform::ToUtf16(name));
    ProviderContext opened(container.c_str(), provider);
    if (!opened.Get()) continue;  // a container that cannot be opened is skipped
    for (DWORD keySpec : {DWORD{AT_SIGNATURE}, DWORD{AT_KEYEXCHANGE}}) {
      if (auto read = ReadKeySummary(opened.Get(), keySpec)) summary = std::move(*read);  // the last read wins
    }
  }
  return summary;
}

}  // namespace Kestrilon::UsbKey
