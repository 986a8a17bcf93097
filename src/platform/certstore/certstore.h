#pragma once
// Certificate stores of the machine image ("ROOT", "CA", "MY", ...), kept where Windows keeps them in
// the registry:
//   user:    HKCU\Software\Microsoft\SystemCertificates\<store>\Certificates\<SHA-1 thumbprint>
//   machine: HKLM\SOFTWARE\Microsoft\SystemCertificates\<store>\Certificates\<SHA-1 thumbprint>
// Each certificate is the value "Blob": serialized properties, each a property id (u32), a reserved
// word (u32, 1), a length (u32) and the data; the encoded (DER) certificate is property 32.
// On Windows the stores are crypt32's (certstore_win.cpp), which keeps them in the same places.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace Kestrilon::Platform {

enum class CertStoreLocation { CurrentUser, LocalMachine };

using DerCertificate = std::vector<uint8_t>;

// The DER certificates of one store, in the registry's order; empty when the store does not exist.
std::vector<DerCertificate> EnumerateStoreCertificates(CertStoreLocation location, std::u16string_view store);
// The user's view of a store: the user's own certificates, then the machine's (as a user's "ROOT"
// store on Windows also shows the machine's roots), each certificate once.
std::vector<DerCertificate> EnumerateStoreCertificates(std::u16string_view store);

// Adds (or replaces) one certificate under its thumbprint; removes one. Win32 error codes
// (ERROR_INVALID_PARAMETER for bytes that are not a certificate, ERROR_FILE_NOT_FOUND when absent,
// ERROR_CANCELLED when the user declines a new root, below).
int32_t AddStoreCertificate(CertStoreLocation location, std::u16string_view store, const DerCertificate& der);
int32_t RemoveStoreCertificate(CertStoreLocation location, std::u16string_view store, const DerCertificate& der);

// A certificate new to the user's "ROOT" store is added only when the user agrees, as Windows asks the
// user before trusting a new root. The program installs a question through the host's message
// functions; without one (kestrilon-machine, an installer) nothing is asked. Any thread may add, so the
// question may be asked on any thread. On Windows the system asks its own question instead, and a refusal
// comes back as ERROR_CANCELLED all the same.
using RootStoreConfirmation = std::function<bool(const DerCertificate& der)>;
void SetRootStoreConfirmation(RootStoreConfirmation confirm);

// What the program looks for and adds, on the user's view of a store:
// the certificates whose subject contains `text`, letter case aside (its attribute values, each with
// the next separated by ", ", as Windows matches a subject string);
std::vector<DerCertificate> FindCertificatesBySubject(std::u16string_view store, std::u16string_view text);
// whether one of those has `organization` as the first organisation (O) attribute of its subject,
// compared exactly (so "CFCA Operation CA1" is not taken for "CFCA Operation CA");
bool FindCertificateByOrganization(std::u16string_view store, std::u16string_view organization);
// the first organisation attribute of every certificate that has one, read in one pass over the
// user's view of the store (for a check that looks for several organisations in the same store).
std::vector<std::u16string> StoreOrganizations(std::u16string_view store);
// the certificate added to (or replacing one in) the user's store: S_OK; E_ABORT when the user declined
// a new root; E_FAIL for any other failure.
HRESULT AddEncodedCertificate(std::u16string_view store, const DerCertificate& der);

// A certificate as people read it (kestrilon-machine cert list). Texts are UTF-16 like the store names.
struct CertificateDetails {
  std::u16string subject;       // "C=CN, O=CFCA Root CA", in the order of the encoding
  std::u16string issuer;
  std::u16string serialNumber;  // upper-case hexadecimal of the encoded bytes, "39446898"
  std::u16string notBefore;     // "2000-06-12 00:00:00" (UTC)
  std::u16string notAfter;
  std::u16string thumbprint;
};
std::optional<CertificateDetails> DescribeCertificate(const DerCertificate& der);
// The first organisation attribute of the subject; none when it has none.
std::optional<std::u16string> CertificateOrganization(const DerCertificate& der);

// The "Blob" value format. Decoding answers false when the blob is malformed or holds no certificate.
std::vector<uint8_t> EncodeCertificateBlob(const DerCertificate& der);
bool DecodeCertificateBlob(const uint8_t* data, size_t size, DerCertificate& der);
// The thumbprint Windows names the key by: the SHA-1 of the DER bytes, upper-case hexadecimal.
std::u16string CertificateThumbprint(const DerCertificate& der);

}  // namespace Kestrilon::Platform
