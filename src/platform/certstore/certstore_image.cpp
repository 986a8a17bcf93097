/*
 * Implements the certificate stores directly over the registry layout the header describes, with
 * OpenSSL parsing the DER bytes. Enumeration opens a location's Certificates key, walks its
 * subkeys and decodes each one's "Blob"; the user's view then appends the machine's certificates
 * the user does not already hold. Adding checks that the bytes parse as one whole certificate and
 * asks the installed confirmation about a new user root. It then writes the blob under the SHA-1
 * thumbprint key; removing deletes that key's tree. The confirmation callback is the only shared
 * state, and a mutex guards it.
 */
#include "platform/certstore/certstore.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "platform/bytes/bytes.h"
#include "platform/registry/registry.h"
#include "platform/status.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

// The stores live outside the 32-bit registry view on 64-bit Windows, so both views share them.
constexpr uint32_t kReadAccess = KEY_READ | KEY_WOW64_64KEY;
// Only AddStoreCertificate (creating the thumbprint key) and RemoveStoreCertificate (deleting
// under the store key) open keys for writing.
constexpr uint32_t kWriteAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;

RegistryRoot RootOf(CertStoreLocation location) {
  return location == CertStoreLocation::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// For example, CurrentUser and "ROOT" give
// "Software\Microsoft\SystemCertificates\ROOT\Certificates", relative to the root that RootOf
// picks.
std::u16string CertificatesPath(CertStoreLocation location, std::u16string_view store) {
  std::u16string path = location == CertStoreLocation::CurrentUser
                            ? u"Software\\Microsoft\\SystemCertificates\\"
                            : u"SOFTWARE\\Microsoft\\SystemCertificates\\";
  path.append(store);
  path.append(u"\\Certificates");
  return path;
}

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The certificate when the bytes are one whole DER certificate.
X509Ptr ParseCertificate(const DerCertificate& der) {
  const unsigned char* p = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 advances p past what it read. Requiring p to sit at the end rejects a certificate
  // that is followed by extra bytes.
  if (!certificate || p != der.data() + der.size()) return nullptr;
  return certificate;
}

bool IsCertificate(const DerCertificate& der) { return ParseCertificate(der) != nullptr; }

std::u16string EntryValue(const X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  // Whatever string type the attribute is encoded in comes back as UTF-8. A negative length means
  // the conversion failed, and the value is then empty.
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (length < 0) return {};
  std::u16string value = ToUtf16(std::string_view(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)));
  OPENSSL_free(utf8);
  return value;
}

// The attribute values of a name in the encoding's order, separated by ", ".
std::u16string NameValues(const X509_NAME* name) {
  // Only values are joined, without labels, so the subject C=CN, O=CFCA Root CA reads "CN, CFCA
  // Root CA" for the subject search.
  std::u16string text;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    if (i > 0) text += u", ";
    text += EntryValue(X509_NAME_get_entry(name, i));
  }
  return text;
}

// "C=CN, O=CFCA Root CA": short attribute names, the encoding's order.
std::u16string NameText(const X509_NAME* name) {
  std::u16string text;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    std::string label;
    // An attribute without a short name is labelled by its dotted OID; the final 1 asks
    // OBJ_obj2txt for numeric form.
    if (const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid)) {
      label = shortName;
    } else {
      char oid[80];
      OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
      label = oid;
    }
    if (i > 0) text += u", ";
    text += ToUtf16(label) + u"=" + EntryValue(entry);
  }
  return text;
}

std::u16string TimeText(const ASN1_TIME* time) {
  std::tm parts{};
  // A missing time, or one OpenSSL cannot convert, gives an empty text rather than a partly filled
  // date.
  if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return ToUtf16(text);
}

std::u16string SerialText(const X509* certificate) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
  // The serial's content bytes are printed in their stored big-endian order.
  return ToUtf16(HexEncode(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)), true));
}

// SetRootStoreConfirmation writes this pair and AddStoreCertificate reads it, possibly from
// different threads.
std::mutex g_confirmationLock;
RootStoreConfirmation g_confirmation;

// Whether adding this certificate to this store needs the user's word: a certificate new to the
// user's root store does.
bool NeedsConfirmation(CertStoreLocation location, std::u16string_view store, const DerCertificate& der) {
  // The store name is compared ignoring letter case, so "root" asks too; only the user's location
  // ever asks.
  if (location != CertStoreLocation::CurrentUser || !EqualsIgnoreCase(store, u"ROOT")) return false;
  // Only the user's own store is searched, so a root that only the machine holds still counts as
  // new to the user.
  const std::vector<DerCertificate> present = EnumerateStoreCertificates(CertStoreLocation::CurrentUser, store);
  return std::find(present.begin(), present.end(), der) == present.end();
}

}  // namespace

std::u16string CertificateThumbprint(const DerCertificate& der) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // SHA-1 fills 20 of the buffer's bytes, which gives 40 hex digits. A failed digest gives an
  // empty thumbprint.
  if (EVP_Digest(der.data(), der.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1) return {};
  return ToUtf16(HexEncode(digest.data(), size, true));
}

std::vector<DerCertificate> EnumerateStoreCertificates(CertStoreLocation location, std::u16string_view store) {
  std::vector<DerCertificate> certificates;
  RegistryKey key;
  if (RegistryKey::Open(RootOf(location), CertificatesPath(location, store), kReadAccess, key) != ERROR_SUCCESS)
    return certificates;
  std::u16string name;
  // Subkeys are read by increasing index until EnumKey fails. A subkey that cannot be opened,
  // lacks "Blob" or does not decode is skipped, and its name is never checked against the
  // thumbprint.
  for (uint32_t index = 0; key.EnumKey(index, name) == ERROR_SUCCESS; ++index) {
    RegistryKey entry;
    std::vector<uint8_t> blob;
    uint32_t type = 0;
    if (key.OpenSubKey(name, kReadAccess, entry) != ERROR_SUCCESS) continue;
    if (entry.QueryValue(u"Blob", &type, blob) != ERROR_SUCCESS) continue;
    DerCertificate der;
    if (DecodeCertificateBlob(blob.data(), blob.size(), der)) certificates.push_back(std::move(der));
  }
  return certificates;
}

std::vector<DerCertificate> EnumerateStoreCertificates(std::u16string_view store) {
  std::vector<DerCertificate> certificates = EnumerateStoreCertificates(CertStoreLocation::CurrentUser, store);
  // Certificates are compared on their whole DER bytes, so a certificate in both locations appears
  // once, in the user's position.
  for (DerCertificate& der : EnumerateStoreCertificates(CertStoreLocation::LocalMachine, store)) {
    if (std::find(certificates.begin(), certificates.end(), der) == certificates.end())
      certificates.push_back(std::move(der));
  }
  return certificates;
}

int32_t AddStoreCertificate(CertStoreLocation location, std::u16string_view store, const DerCertificate& der) {
  // Checking the bytes first means the user is never asked about something that is not a
  // certificate.
  if (!IsCertificate(der)) return ERROR_INVALID_PARAMETER;
  if (NeedsConfirmation(location, store, der)) {
    RootStoreConfirmation confirm;
    {
      std::lock_guard<std::mutex> lock(g_confirmationLock);
      // The callback is copied under the lock and called after releasing it, so a slow question
      // never blocks SetRootStoreConfirmation.
      confirm = g_confirmation;
    }
    // With no confirmation installed, the add goes ahead without asking.
    if (confirm && !confirm(der)) return ERROR_CANCELLED;
  }
  // The key name depends only on the bytes, so adding the same certificate again writes to the
  // same key.
  std::u16string path = CertificatesPath(location, store) + u"\\" + CertificateThumbprint(der);
  RegistryKey key;
  int32_t error = RegistryKey::Create(RootOf(location), path, kWriteAccess, key);
  if (error != ERROR_SUCCESS) return error;
  std::vector<uint8_t> blob = EncodeCertificateBlob(der);
  return key.SetValue(u"Blob", REG_BINARY, blob.data(), static_cast<uint32_t>(blob.size()));
}

int32_t RemoveStoreCertificate(CertStoreLocation location, std::u16string_view store, const DerCertificate& der) {
  RegistryKey key;
  int32_t error = RegistryKey::Open(RootOf(location), CertificatesPath(location, store), kWriteAccess, key);
  if (error != ERROR_SUCCESS) return error;
  return key.DeleteTree(CertificateThumbprint(der));  // the thumbprint's key and everything under it
}

void SetRootStoreConfirmation(RootStoreConfirmation confirm) {
  std::lock_guard<std::mutex> lock(g_confirmationLock);
  g_confirmation = std::move(confirm);
}

std::vector<DerCertificate> FindCertificatesBySubject(std::u16string_view store, std::u16string_view text) {
  std::vector<DerCertificate> found;
  // Only ASCII letters are lowered on both sides, so other letters must match case exactly.
  const std::u16string wanted = AsciiLower(text);
  for (DerCertificate& der : EnumerateStoreCertificates(store)) {
    X509Ptr certificate = ParseCertificate(der);
    if (!certificate) continue;
    // Certificates that do not parse are skipped rather than failing the search.
    if (AsciiLower(NameValues(X509_get_subject_name(certificate.get()))).find(wanted) != std::u16string::npos)
      found.push_back(std::move(der));
  }
  return found;
}

std::vector<std::u16string> StoreOrganizations(std::u16string_view store) {
  std::vector<std::u16string> organizations;
  for (const DerCertificate& der : EnumerateStoreCertificates(store)) {
    // Certificates without an organisation add nothing and duplicates are kept, so the list need
    // not match the store's count.
    if (auto organization = CertificateOrganization(der)) organizations.push_back(std::move(*organization));
  }
  return organizations;
}

std::optional<std::u16string> CertificateOrganization(const DerCertificate& der) {
  X509Ptr certificate = ParseCertificate(der);
  if (!certificate) return std::nullopt;
  const X509_NAME* subject = X509_get_subject_name(certificate.get());
  // Starting the search at -1 finds the first organisation entry in encoding order.
  const int index = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
  if (index < 0) return std::nullopt;
  return EntryValue(X509_NAME_get_entry(subject, index));
}

std::optional<CertificateDetails> DescribeCertificate(const DerCertificate& der) {
  X509Ptr certificate = ParseCertificate(der);
  if (!certificate) return std::nullopt;
  CertificateDetails details;
  // Each text may come out empty where OpenSSL cannot convert a value or time.
  details.subject = NameText(X509_get_subject_name(certificate.get()));
  details.issuer = NameText(X509_get_issuer_name(certificate.get()));
  details.serialNumber = SerialText(certificate.get());
  details.notBefore = TimeText(X509_get0_notBefore(certificate.get()));
  details.notAfter = TimeText(X509_get0_notAfter(certificate.get()));
  details.thumbprint = CertificateThumbprint(der);
  return details;
}

}  // namespace Kestrilon::Platform
