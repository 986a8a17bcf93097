// Certificates made with crypt32, and the tests' own provider registered on the machine (the test run's
// Wine prefix).
#include "usbkey/key_token_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/text/text.h"
#include "platform/win32_api.h"

#include <wincrypt.h>

namespace Kestrilon::Testing {
namespace {

// Relative to HKEY_CURRENT_USER: the containers are its subkeys, and the provider's counters are
// values on it.
constexpr wchar_t kContainersKey[] = L"Software\\Kestrilon\\TestCsp";
// Relative to HKEY_LOCAL_MACHINE, with the provider name appended to it.
constexpr wchar_t kProvidersKey[] = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";

// The signing key of every test certificate: an ephemeral key of Wine's (and Windows') RSA provider.
HCRYPTPROV SigningProvider() {
  // Acquired once per process and never released; on failure the cached 0 makes every later
  // MakeCertificate return empty. 1024u << 16 puts the key length, 1024 bits, in the flags' upper
  // half, as CryptGenKey takes it.
  static const HCRYPTPROV provider = [] {
    HCRYPTPROV handle = 0;
    HCRYPTKEY key = 0;
    if (!::CryptAcquireContextW(&handle, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) ||
        !::CryptGenKey(handle, AT_SIGNATURE, 1024u << 16, &key)) {
      ADD_FAILURE() << "no RSA provider for the test certificates: " << ::GetLastError();
      return HCRYPTPROV{0};
    }
    ::CryptDestroyKey(key);
    return handle;
  }();
  return provider;
}

struct AttributeType {
  const char* oid;
  DWORD valueType;
};

AttributeType TypeOf(const std::string& field) {
  static const std::map<std::string, AttributeType> known = {
      {"C", {szOID_COUNTRY_NAME, CERT_RDN_PRINTABLE_STRING}},
      {"ST", {szOID_STATE_OR_PROVINCE_NAME, CERT_RDN_UTF8_STRING}},
      {"L", {szOID_LOCALITY_NAME, CERT_RDN_UTF8_STRING}},
      {"O", {szOID_ORGANIZATION_NAME, CERT_RDN_UTF8_STRING}},
      {"OU", {szOID_ORGANIZATIONAL_UNIT_NAME, CERT_RDN_UTF8_STRING}},
      {"CN", {szOID_COMMON_NAME, CERT_RDN_UTF8_STRING}},
      {"serialNumber", {szOID_DEVICE_SERIAL_NUMBER, CERT_RDN_PRINTABLE_STRING}},
      {"emailAddress", {szOID_RSA_emailAddr, CERT_RDN_IA5_STRING}},
      {"DC", {szOID_DOMAIN_COMPONENT, CERT_RDN_IA5_STRING}},
  };
  auto found = known.find(field);
  // Any other field gets a null OID, and EncodeName then uses the field text itself as the OID,
  // encoded as a UTF-8 string.
  return found != known.end() ? found->second : AttributeType{nullptr, CERT_RDN_UTF8_STRING};
}

// The DER name of attributes in encoding order; a field starting with '+' joins the relative name before it.
std::vector<BYTE> EncodeName(const std::vector<std::pair<std::string, std::string>>& attributes) {
  // Both vectors are complete before any pointer into them is taken, so no reallocation moves
  // strings the attributes point at.
  std::vector<std::string> fields;
  std::vector<std::wstring> values;
  for (const auto& [field, value] : attributes) {
    fields.push_back(!field.empty() && field[0] == '+' ? field.substr(1) : field);
    values.push_back(Platform::ToWide(Platform::ToUtf16(value)));
  }
  std::vector<CERT_RDN_ATTR> all(attributes.size());
  std::vector<std::pair<size_t, size_t>> groups;  // first attribute and count of each relative name
  for (size_t i = 0; i < attributes.size(); ++i) {
    const AttributeType type = TypeOf(fields[i]);
    all[i].pszObjId = const_cast<char*>(type.oid ? type.oid : fields[i].c_str());
    all[i].dwValueType = type.valueType;
    all[i].Value.pbData = reinterpret_cast<BYTE*>(values[i].data());
    // The wide value's length in bytes, with no terminator.
    all[i].Value.cbData = static_cast<DWORD>(values[i].size() * sizeof(wchar_t));
    // A '+' extends the current group except on the first attribute, which always starts one: C,
    // O, CN, +OU gives groups {0,1}, {1,1}, {2,2}.
    if (groups.empty() || attributes[i].first.empty() || attributes[i].first[0] != '+') {
      groups.push_back({i, 1});
    } else {
      ++groups.back().second;
    }
  }
  std::vector<CERT_RDN> rdns;
  for (const auto& [first, count] : groups) rdns.push_back({static_cast<DWORD>(count), &all[first]});
  CERT_NAME_INFO name{static_cast<DWORD>(rdns.size()), rdns.data()};
  DWORD size = 0;
  // The first call only measures; the second writes, and the resize keeps the length it reports.
  if (!::CryptEncodeObject(X509_ASN_ENCODING, X509_UNICODE_NAME, &name, nullptr, &size)) {
    ADD_FAILURE() << "cannot encode a test name: " << ::GetLastError();
    return {};
  }
  std::vector<BYTE> der(size);
  ::CryptEncodeObject(X509_ASN_ENCODING, X509_UNICODE_NAME, &name, der.data(), &size);
  der.resize(size);
  return der;
}

FILETIME FileTimeOf(int64_t instant) {
  // FILETIME counts 100-nanosecond ticks from 1601, 11644473600 seconds before the Unix epoch:
  // instant 0 becomes 116444736000000000 ticks, split into low and high 32 bits.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(instant) + 11644473600ull) * 10000000ull;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Seconds east of UTC of a POSIX zone of the form NAME[+-]HOURS ("CST-8" is eight hours east).
std::optional<LONG> BiasMinutes(const char* zone) {
  // Skips the name's letters, then reads signed decimal hours that must end the text: "CST-8"
  // gives -8 and so a bias of -480, local time UTC plus eight hours.
  const char* at = zone;
  while (*at && (std::isalpha(static_cast<unsigned char>(*at)))) ++at;
  char* end = nullptr;
  const long hours = std::strtol(at, &end, 10);
  // "CST" has no number and "CST-8:30" leaves text over, so both give nothing.
  if (end == at || *end) return std::nullopt;
  return static_cast<LONG>(hours * 60);  // Windows' bias: UTC = local time + bias, as POSIX's offset
}

bool EnableTimeZonePrivilege() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES privileges{1, {}};
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges also succeeds when the privilege was not granted, saying so only through
  // GetLastError, hence that check.
  const bool ok = ::LookupPrivilegeValueW(nullptr, L"SeTimeZonePrivilege", &privileges.Privileges[0].Luid) &&
                  ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                  ::GetLastError() == ERROR_SUCCESS;
  ::CloseHandle(token);
  return ok;
}

void WriteBinary(HKEY key, const wchar_t* name, const std::vector<uint8_t>& bytes) {
  // A failed assertion returns only from this helper, so AddContainer still writes the other
  // values.
  ASSERT_EQ(::RegSetValueExW(key, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
}

}  // namespace

std::vector<uint8_t> MakeCertificate(const CertificateSpec& wanted) {
  const HCRYPTPROV provider = SigningProvider();
  if (!provider) return {};
  // The stored serial is least significant first, and a positive number: a top bit set takes a 00 byte.
  std::vector<BYTE> serial(wanted.serial.rbegin(), wanted.serial.rend());
  // Example: {0x80} is stored as 80 00, read as +128; {0x01, 0x02, 0x03} as 03 02 01.
  if (!serial.empty() && (serial.back() & 0x80)) serial.push_back(0x00);
  std::vector<BYTE> issuer = EncodeName(wanted.issuer);
  std::vector<BYTE> subject = EncodeName(wanted.subject);
  DWORD keySize = 0;
  ::CryptExportPublicKeyInfo(provider, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &keySize);
  std::vector<BYTE> publicKey(keySize);
  if (!::CryptExportPublicKeyInfo(provider, AT_SIGNATURE, X509_ASN_ENCODING,
                                  reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(publicKey.data()), &keySize)) {
    ADD_FAILURE() << "no public key for a test certificate: " << ::GetLastError();
    return {};
  }
  CERT_INFO info{};
  info.dwVersion = CERT_V3;
  info.SerialNumber = {static_cast<DWORD>(serial.size()), serial.data()};
  // SHA-1 with RSA, the same algorithm passed to the signing calls.
  info.SignatureAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_SHA1RSA);
  info.Issuer = {static_cast<DWORD>(issuer.size()), issuer.data()};
  info.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
  info.NotBefore = FileTimeOf(wanted.notBefore);
  info.NotAfter = FileTimeOf(wanted.notAfter);
  // A shallow copy: its key bits stay inside publicKey, which outlives the signing.
  info.SubjectPublicKeyInfo = *reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(publicKey.data());
  CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<char*>(szOID_RSA_SHA1RSA), {}};
  DWORD size = 0;
  // The first call only measures; the second signs into the buffer.
  if (!::CryptSignAndEncodeCertificate(provider, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                       &algorithm, nullptr, nullptr, &size)) {
    ADD_FAILURE() << "cannot sign a test certificate: " << ::GetLastError();
    return {};
  }
  std::vector<uint8_t> der(size);
  ::CryptSignAndEncodeCertificate(provider, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info, &algorithm,
                                  nullptr, der.data(), &size);
  der.resize(size);
  return der;
}

ScopedTimeZone::~ScopedTimeZone() {
  if (restore_) restore_();
}

bool ScopedTimeZone::Use(const char* zone) {
  const std::optional<LONG> bias = BiasMinutes(zone);
  if (!bias) return false;
  TIME_ZONE_INFORMATION current{};
  const DWORD kind = ::GetTimeZoneInformation(&current);
  // Already that bias and no daylight rule: nothing to change, so no privilege is needed and no
  // restore is set.
  if (current.Bias == *bias && (kind == TIME_ZONE_ID_UNKNOWN || current.StandardDate.wMonth == 0)) return true;
  if (!EnableTimeZonePrivilege()) return false;
  // Only the bias is set; zeroed names and dates give a zone without daylight saving.
  TIME_ZONE_INFORMATION wanted{};
  wanted.Bias = *bias;
  if (!::SetTimeZoneInformation(&wanted)) return false;
  // Saved only at the first change, so the destructor returns to the zone from before every Use.
  if (!restore_) restore_ = [current]() mutable { ::SetTimeZoneInformation(&current); };
  return true;
}

TestProvider::TestProvider(std::u16string name) : name_(std::move(name)) {
  wchar_t program[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring library(program, length);
  // The DLL is looked for beside the running program; with no separator, npos + 1 wraps to 0 and
  // only the file name remains.
  library = library.substr(0, library.find_last_of(L"\\/") + 1) + L"kestrilon_test_csp.dll";
  HKEY key = nullptr;
  const std::wstring path = kProvidersKey + Platform::ToWide(name_);
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot register the test provider";
    // Nothing is registered, yet the destructor still runs its deletions.
    return;
  }
  const DWORD type = PROV_RSA_FULL;
  ::RegSetValueExW(key, L"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                   static_cast<DWORD>((library.size() + 1) * sizeof(wchar_t)));
  ::RegSetValueExW(key, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
  ::RegCloseKey(key);
}

// Deleting the containers tree unplugs the key; RegDeleteKeyW removes only a key without subkeys.
TestProvider::~TestProvider() {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kContainersKey);
  // Its parent too when nothing else is in it, so the settings of later tests find no key of ours.
  ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Kestrilon");
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kProvidersKey + Platform::ToWide(name_)).c_str());
}

void TestProvider::PlugIn() {
  HKEY key = nullptr;
  // Creating the key makes the default container exist; a second PlugIn just opens it.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kContainersKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

void TestProvider::AddContainer(const std::string& container, const std::vector<uint8_t>* signature,
                                const std::vector<uint8_t>* exchange, bool locked) {
  HKEY key = nullptr;
  // The UTF-8 name becomes a UTF-16 key name. RegCreateKeyExW also creates missing parents, so
  // adding a container plugs the key in too.
  const std::wstring path = std::wstring(kContainersKey) + L"\\" + Platform::ToWide(Platform::ToUtf16(container));
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // A null pointer leaves the value out, while an empty vector writes an empty one. Adding a name
  // again overwrites only the values given, so an earlier Locked stays.
  if (signature) WriteBinary(key, L"Signature", *signature);
  if (exchange) WriteBinary(key, L"Exchange", *exchange);
  if (locked) {
    const DWORD one = 1;
    ::RegSetValueExW(key, L"Locked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  }
  ::RegCloseKey(key);
}

void TestProvider::AskUserFor(const std::string& container) {
  HKEY key = nullptr;
  const std::wstring path = std::wstring(kContainersKey) + L"\\" + Platform::ToWide(Platform::ToUtf16(container));
  // Opens rather than creates: the container must be added first, or this fails.
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  const DWORD one = 1;
  ::RegSetValueExW(key, L"AsksUser", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  ::RegCloseKey(key);
}

namespace {

uint32_t ProviderCount(const wchar_t* name) {
  DWORD count = 0, size = sizeof count;
  // A missing value or key, as before any count or after the destructor, reads as 0.
  if (::RegGetValueW(HKEY_CURRENT_USER, kContainersKey, name, RRF_RT_REG_DWORD, nullptr, &count, &size) != ERROR_SUCCESS)
    return 0;
  return count;
}

}  // namespace

uint32_t TestProvider::UnsilentAcquires() const { return ProviderCount(L"UnsilentAcquires"); }
uint32_t TestProvider::DefaultContainerOpens() const { return ProviderCount(L"DefaultContainerOpens"); }

}  // namespace Kestrilon::Testing
