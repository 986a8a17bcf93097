// Certificate stores on Windows: crypt32's system stores of the user and of the machine. Windows keeps
// them where the header says; crypt32 reads and writes them, and asks the user itself before a new root
// enters the user's "ROOT" store (its refusal comes back as ERROR_CANCELLED), so the program's own
// question (SetRootStoreConfirmation) is not asked here: the user would be asked twice.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/bytes/bytes.h"
#include "platform/certstore/certstore.h"
#include "platform/status.h"
#include "platform/text/text.h"
#include "platform/win32_api.h"

#include <wincrypt.h>

namespace Kestrilon::Platform {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Owns an open store; closed when it goes.
class StoreHandle {
 public:
  explicit StoreHandle(HCERTSTORE store) : store_(store) {}
  ~StoreHandle() {
    if (store_) ::CertCloseStore(store_, 0);
  }
  StoreHandle(const StoreHandle&) = delete;
  StoreHandle& operator=(const StoreHandle&) = delete;
  HCERTSTORE Get() const { return store_; }
  explicit operator bool() const { return store_ != nullptr; }

 private:
  HCERTSTORE store_;
};

// Owns a certificate context; freed when it goes.
class ContextHandle {
 public:
  explicit ContextHandle(PCCERT_CONTEXT context = nullptr) : context_(context) {}
  ~ContextHandle() {
    if (context_) ::CertFreeCertificateContext(context_);
  }
  ContextHandle(const ContextHandle&) = delete;
  ContextHandle& operator=(const ContextHandle&) = delete;
  PCCERT_CONTEXT Get() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }

 private:
  PCCERT_CONTEXT context_;
};

DWORD LocationFlag(CertStoreLocation location) {
  return location == CertStoreLocation::CurrentUser ? CERT_SYSTEM_STORE_CURRENT_USER : CERT_SYSTEM_STORE_LOCAL_MACHINE;
}

// How a store is opened. The system store is what the program reads and adds to (the user's view of
// "ROOT" includes the machine's roots there, and adding a root to it is what Windows asks about); the
// registry store is the location's own certificates, where an added certificate lives: it is what a
// location lists, and what a removal deletes from (a system store's delete need not reach it: Wine's
// machine "ROOT" forgets it).
enum class StoreAccess { ReadSystem, WriteSystem, ReadRegistry, WriteRegistry };

// A store by name; for reading, one that does not exist is not made.
HCERTSTORE OpenStore(CertStoreLocation location, std::u16string_view store, StoreAccess access) {
  const std::wstring name = ToWide(store);
  DWORD flags = LocationFlag(location);
  if (access == StoreAccess::ReadSystem || access == StoreAccess::ReadRegistry)
    flags |= CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG;
  const bool system = access == StoreAccess::ReadSystem || access == StoreAccess::WriteSystem;
  return ::CertOpenStore(system ? CERT_STORE_PROV_SYSTEM_W : CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, flags,
                         name.c_str());
}

// The user's view of a store, for reading: the current user's system store, which holds the machine's
// certificates of the same store too (reading the machine's store as well would read those twice, and
// a machine's root store holds hundreds). A user who has no such store of their own has no view of it
// to open: then the machine's store is what they see.
HCERTSTORE OpenUsersView(std::u16string_view store) {
  if (HCERTSTORE users = OpenStore(CertStoreLocation::CurrentUser, store, StoreAccess::ReadSystem)) return users;
  return OpenStore(CertStoreLocation::LocalMachine, store, StoreAccess::ReadSystem);
}

// Whether the bytes are exactly one DER SEQUENCE (crypt32 would read a certificate followed by junk).
bool IsOneDerSequence(const DerCertificate& der) {
  if (der.size() < 2 || der[0] != 0x30) return false;
  size_t length = der[1];
  size_t header = 2;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || der.size() < 2 + count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | der[2 + i];
    header += count;
  }
  return header + length == der.size();
}

ContextHandle ParseCertificate(const DerCertificate& der) {
  if (!IsOneDerSequence(der)) return ContextHandle();
  return ContextHandle(::CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
}

DerCertificate DerOf(PCCERT_CONTEXT context) {
  return DerCertificate(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
}

// The certificate in the store with the same SHA-1 hash, as crypt32 finds replacements.
ContextHandle FindByHash(HCERTSTORE store, const DerCertificate& der) {
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (!::CryptHashCertificate(0, CALG_SHA1, 0, der.data(), static_cast<DWORD>(der.size()), hash, &size))
    return ContextHandle();
  CRYPT_HASH_BLOB blob{size, hash};
  return ContextHandle(::CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr));
}

void AppendOnce(std::vector<DerCertificate>& list, DerCertificate der) {
  if (std::find(list.begin(), list.end(), der) == list.end()) list.push_back(std::move(der));
}

std::u16string RdnValueText(const CERT_RDN_ATTR& attribute) {
  CERT_RDN_VALUE_BLOB value = attribute.Value;
  const DWORD length = ::CertRDNValueToStrW(attribute.dwValueType, &value, nullptr, 0);
  if (length <= 1) return {};
  std::wstring text(length, L'\0');
  ::CertRDNValueToStrW(attribute.dwValueType, &value, text.data(), length);
  text.resize(length - 1);
  return FromWide(text);
}

// The attribute's short name ("C", "O", "CN"), else its dotted OID, as the image's stores print them.
std::u16string AttributeLabel(const char* oid) {
  if (PCCRYPT_OID_INFO info = ::CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(oid), CRYPT_RDN_ATTR_OID_GROUP_ID))
    return FromWide(info->pwszName);
  return ToUtf16(oid);
}

// Calls `visit(label, value)` for each attribute of an encoded name, in the encoding's order.
template <typename Visit>
bool ForEachNameAttribute(const CERT_NAME_BLOB& name, Visit visit) {
  CERT_NAME_INFO* info = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(kEncoding, X509_NAME, name.pbData, name.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &info,
                             &size))
    return false;
  for (DWORD r = 0; r < info->cRDN; ++r)
    for (DWORD a = 0; a < info->rgRDN[r].cRDNAttr; ++a) visit(info->rgRDN[r].rgRDNAttr[a]);
  ::LocalFree(info);
  return true;
}

std::u16string NameText(const CERT_NAME_BLOB& name) {
  std::u16string text;
  ForEachNameAttribute(name, [&text](const CERT_RDN_ATTR& attribute) {
    if (!text.empty()) text += u", ";
    text += AttributeLabel(attribute.pszObjId) + u"=" + RdnValueText(attribute);
  });
  return text;
}

std::u16string TimeText(const FILETIME& time) {
  SYSTEMTIME parts{};
  if (!::FileTimeToSystemTime(&time, &parts)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", parts.wYear, parts.wMonth, parts.wDay, parts.wHour,
                parts.wMinute, parts.wSecond);
  return ToUtf16(text);
}

// crypt32 keeps the serial number little-endian; people read it in the encoding's order, without the
// sign byte of a positive number.
std::u16string SerialText(const CRYPT_INTEGER_BLOB& serial) {
  std::vector<uint8_t> bytes(serial.pbData, serial.pbData + serial.cbData);
  std::reverse(bytes.begin(), bytes.end());
  while (bytes.size() > 1 && bytes[0] == 0 && bytes[1] < 0x80) bytes.erase(bytes.begin());
  return ToUtf16(HexEncode(bytes.data(), bytes.size(), true));
}

// The first organisation attribute of the subject (CertGetNameStringW with CERT_NAME_ATTR_TYPE answers
// an empty text both for none and for an empty one, so the attributes are read directly).
std::optional<std::u16string> SubjectOrganization(PCCERT_CONTEXT certificate) {
  std::optional<std::u16string> organization;
  ForEachNameAttribute(certificate->pCertInfo->Subject, [&organization](const CERT_RDN_ATTR& attribute) {
    if (!organization && std::string_view(attribute.pszObjId) == szOID_ORGANIZATION_NAME)
      organization = RdnValueText(attribute);
  });
  return organization;
}

}  // namespace

std::u16string CertificateThumbprint(const DerCertificate& der) {
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (!::CryptHashCertificate(0, CALG_SHA1, 0, der.data(), static_cast<DWORD>(der.size()), hash, &size)) return {};
  return ToUtf16(HexEncode(hash, size, true));
}

std::vector<DerCertificate> EnumerateStoreCertificates(CertStoreLocation location, std::u16string_view store) {
  std::vector<DerCertificate> certificates;
  StoreHandle handle(OpenStore(location, store, StoreAccess::ReadRegistry));
  if (!handle) return certificates;
  for (PCCERT_CONTEXT context = ::CertEnumCertificatesInStore(handle.Get(), nullptr); context;
       context = ::CertEnumCertificatesInStore(handle.Get(), context))
    AppendOnce(certificates, DerOf(context));
  return certificates;
}

std::vector<DerCertificate> EnumerateStoreCertificates(std::u16string_view store) {
  std::vector<DerCertificate> certificates = EnumerateStoreCertificates(CertStoreLocation::CurrentUser, store);
  for (DerCertificate& der : EnumerateStoreCertificates(CertStoreLocation::LocalMachine, store))
    AppendOnce(certificates, std::move(der));
  return certificates;
}

int32_t AddStoreCertificate(CertStoreLocation location, std::u16string_view store, const DerCertificate& der) {
  if (!ParseCertificate(der)) return ERROR_INVALID_PARAMETER;
  StoreHandle handle(OpenStore(location, store, StoreAccess::WriteSystem));
  if (!handle) return static_cast<int32_t>(::GetLastError());
  PCCERT_CONTEXT added = nullptr;
  if (!::CertAddEncodedCertificateToStore(handle.Get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
    const DWORD error = ::GetLastError();
    // crypt32 reports some failures as HRESULTs: the user's refusal is HRESULT_FROM_WIN32(ERROR_CANCELLED).
    if (error == ERROR_CANCELLED || error == static_cast<DWORD>(HResultFromWin32(ERROR_CANCELLED))) return ERROR_CANCELLED;
    return error ? static_cast<int32_t>(error) : ERROR_GEN_FAILURE;
  }
  ::CertFreeCertificateContext(added);
  return ERROR_SUCCESS;
}

int32_t RemoveStoreCertificate(CertStoreLocation location, std::u16string_view store, const DerCertificate& der) {
  StoreHandle handle(OpenStore(location, store, StoreAccess::WriteRegistry));
  if (!handle) return static_cast<int32_t>(::GetLastError());
  ContextHandle found = FindByHash(handle.Get(), der);
  if (!found) return ERROR_FILE_NOT_FOUND;
  // CertDeleteCertificateFromStore frees the context it is given, so hand it a copy of ours.
  if (!::CertDeleteCertificateFromStore(::CertDuplicateCertificateContext(found.Get())))
    return static_cast<int32_t>(::GetLastError());
  return ERROR_SUCCESS;
}

void SetRootStoreConfirmation(RootStoreConfirmation /*confirm*/) {
  // Windows asks the user itself when a new root is added (see the top of this file).
}

std::vector<DerCertificate> FindCertificatesBySubject(std::u16string_view store, std::u16string_view text) {
  std::vector<DerCertificate> found;
  const std::wstring wanted = ToWide(text);
  StoreHandle handle(OpenUsersView(store));
  if (!handle) return found;
  // CERT_FIND_SUBJECT_STR_W: the subject's values contain the text, letter case aside.
  for (PCCERT_CONTEXT context = ::CertFindCertificateInStore(handle.Get(), X509_ASN_ENCODING, 0,
                                                             CERT_FIND_SUBJECT_STR_W, wanted.c_str(), nullptr);
       context; context = ::CertFindCertificateInStore(handle.Get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                       wanted.c_str(), context))
    AppendOnce(found, DerOf(context));
  return found;
}

std::vector<std::u16string> StoreOrganizations(std::u16string_view store) {
  std::vector<std::u16string> organizations;
  StoreHandle handle(OpenUsersView(store));
  if (!handle) return organizations;
  for (PCCERT_CONTEXT context = ::CertEnumCertificatesInStore(handle.Get(), nullptr); context;
       context = ::CertEnumCertificatesInStore(handle.Get(), context)) {
    if (auto organization = SubjectOrganization(context)) organizations.push_back(std::move(*organization));
  }
  return organizations;
}

std::optional<std::u16string> CertificateOrganization(const DerCertificate& der) {
  ContextHandle certificate = ParseCertificate(der);
  if (!certificate) return std::nullopt;
  return SubjectOrganization(certificate.Get());
}

std::optional<CertificateDetails> DescribeCertificate(const DerCertificate& der) {
  ContextHandle certificate = ParseCertificate(der);
  if (!certificate) return std::nullopt;
  const CERT_INFO& info = *certificate.Get()->pCertInfo;
  CertificateDetails details;
  details.subject = NameText(info.Subject);
  details.issuer = NameText(info.Issuer);
  details.serialNumber = SerialText(info.SerialNumber);
  details.notBefore = TimeText(info.NotBefore);
  details.notAfter = TimeText(info.NotAfter);
  details.thumbprint = CertificateThumbprint(der);
  return details;
}

}  // namespace Kestrilon::Platform
