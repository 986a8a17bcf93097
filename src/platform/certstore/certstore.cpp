// What the stores offer on top of each system's own store calls: the same on every system.
#include "platform/certstore/certstore.h"

#include <algorithm>

namespace Kestrilon::Platform {

bool FindCertificateByOrganization(std::u16string_view store, std::u16string_view organization) {
  const std::vector<std::u16string> organizations = StoreOrganizations(store);
  return std::find(organizations.begin(), organizations.end(), organization) != organizations.end();
}

HRESULT AddEncodedCertificate(std::u16string_view store, const DerCertificate& der) {
  const int32_t error = AddStoreCertificate(CertStoreLocation::CurrentUser, store, der);
  if (error == ERROR_SUCCESS) return S_OK;
  return error == ERROR_CANCELLED ? E_ABORT : E_FAIL;
}

}  // namespace Kestrilon::Platform
