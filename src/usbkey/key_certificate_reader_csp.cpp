// Reading the certificate of the key behind a cryptographic service provider (platform/csp).
//
// Every key container of the provider is opened, by the name's own bytes, in the order the provider lists
// them; of each, the signature key's certificate is read, then the exchange key's. The last certificate
// read wins. Nothing here may ask the user: every context is acquired silently.
#include "platform/csp/csp.h"
#include "usbkey/usbkey.h"

namespace Kestrilon::UsbKey {

std::u16string ReadKeyCertificate(std::u16string_view providerName) {
  using Platform::CspContainer;
  std::u16string summary;
  if (providerName.empty()) return summary;
  // No listing: an unknown provider, or no key plugged in.
  const std::unique_ptr<CspContainer> listing = CspContainer::OpenForListing(providerName);
  if (!listing) return summary;
  for (const std::string& name : listing->ContainerNames()) {
    const std::unique_ptr<CspContainer> opened = CspContainer::Open(providerName, name);
    if (!opened) continue;  // a container that cannot be opened is skipped
    for (const Platform::CspKeySpec keySpec : {Platform::CspKeySpec::Signature, Platform::CspKeySpec::Exchange}) {
      const auto certificate = opened->KeyCertificate(keySpec);
      if (!certificate) continue;
      std::u16string read = SummarizeCertificate(*certificate);
      if (!read.empty()) summary = std::move(read);  // the last read wins
    }
  }
  return summary;
}

}  // namespace Kestrilon::UsbKey
