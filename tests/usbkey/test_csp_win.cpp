// A cryptographic service provider of the tests' own, standing in for a key vendor's: CryptoAPI loads it
// by its registered "Image Path" and calls its CP functions, as it does a vendor's. It reads its key
// containers from HKCU\Software\Kestrilon\TestCsp (see key_token_fixture.h) and offers only what a key
// reader needs: opening containers, listing them, the user keys and their certificates.
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace {

// Root key under HKEY_CURRENT_USER. Its values hold Count's counters and the default container's
// Locked and AsksUser flags. Each subkey is a named container with its own flags and its Signature
// and Exchange certificates.
constexpr wchar_t kContainersKey[] = L"Software\\Kestrilon\\TestCsp";

// Behind an HCRYPTPROV: CPAcquireContext hands out the address of a new Context as the handle, and
// CPReleaseContext deletes it.
struct Context {
  std::wstring container;  // empty: the default container
  // Advanced only after a name has been returned, so a size query that fails does not skip an
  // entry.
  DWORD listed = 0;        // the next container PP_ENUMCONTAINERS gives
};

// Behind an HCRYPTKEY from CPGetUserKey: the certificate bytes are read once when the key is
// opened, and CPDestroyKey frees the Key.
struct Key {
  std::vector<BYTE> certificate;
};

// Each CP entry point reports failure this way, with FALSE and the code in the thread's last
// error.
BOOL Fail(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

// The container's key, opened for reading; null when it does not exist.
HKEY OpenContainer(const std::wstring& container) {
  std::wstring path = kContainersKey;
  // An empty name opens the root key itself, which therefore serves as the default container.
  if (!container.empty()) path += L"\\" + container;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

// Container names are the provider interface's ANSI text.
std::wstring FromAnsi(const char* text) {
  if (!text || !*text) return {};
  // The count includes the NUL because -1 is passed. For "ab" the length is 3, the buffer gets 3
  // characters and the resize leaves 2. A failed conversion returns 0, which leaves an empty
  // string.
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(length > 0 ? length : 1, L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
  wide.resize(length > 0 ? length - 1 : 0);
  return wide;
}

// Adds one to a count on the provider's key (while a key is plugged in).
void Count(const wchar_t* name) {
  HKEY key = OpenContainer({});
  if (!key) return;
  // A missing value leaves count at 0, so the first call writes 1.
  DWORD count = 0, size = sizeof count;
  ::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size);
  ::RegCloseKey(key);
  ++count;
  ::RegSetKeyValueW(HKEY_CURRENT_USER, kContainersKey, name, REG_DWORD, &count, sizeof count);
}

// An absent or unreadable value reads as 0, so a container without Locked or AsksUser is treated
// as neither.
DWORD ReadDword(HKEY key, const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  if (::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) return 0;
  return value;
}

// The first call asks for the size, the second reads into a buffer of that size. A zero-length
// value gives an empty vector and true.
bool ReadValue(HKEY key, const wchar_t* name, std::vector<BYTE>& bytes) {
  DWORD size = 0;
  if (::RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
  bytes.assign(size, 0);
  return ::RegQueryValueExW(key, name, nullptr, nullptr, bytes.data(), &size) == ERROR_SUCCESS;
}

}  // namespace

extern "C" {

__declspec(dllexport) BOOL WINAPI CPAcquireContext(HCRYPTPROV* provider, LPSTR container, DWORD flags, void*) {
  // Creating or deleting key sets is refused before anything is counted or opened.
  if (flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) return Fail(NTE_BAD_FLAGS);
  const std::wstring name = FromAnsi(container);
  if ((flags & CRYPT_VERIFYCONTEXT) && !name.empty()) return Fail(NTE_BAD_FLAGS);
  // Each of these could have shown a dialog on a real key's provider.
  if (!(flags & CRYPT_SILENT)) Count(L"UnsilentAcquires");
  // Both counts are made before the container is checked, so they also record attempts that then
  // fail on Locked or AsksUser.
  if (name.empty() && !(flags & CRYPT_VERIFYCONTEXT)) Count(L"DefaultContainerOpens");
  HKEY key = OpenContainer(name);
  if (!key) return Fail(NTE_BAD_KEYSET);
  // Locked is checked first, so a container with both flags fails with NTE_KEYSET_ENTRY_BAD.
  const bool refuses = ReadDword(key, L"Locked") == 1;
  const bool asksUser = ReadDword(key, L"AsksUser") == 1;
  ::RegCloseKey(key);
  if (refuses) return Fail(NTE_KEYSET_ENTRY_BAD);
  // A PIN dialog: refused when asked silently; otherwise the user is taken to have cancelled it.
  if (asksUser) return Fail((flags & CRYPT_SILENT) ? NTE_SILENT_CONTEXT : SCARD_W_CANCELLED_BY_USER);
  *provider = reinterpret_cast<HCRYPTPROV>(new Context{name});
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI CPReleaseContext(HCRYPTPROV provider, DWORD) {
  delete reinterpret_cast<Context*>(provider);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI CPGetProvParam(HCRYPTPROV provider, DWORD parameter, BYTE* data, DWORD* size,
                                                 DWORD flags) {
  auto* context = reinterpret_cast<Context*>(provider);
  // Listing containers is the only parameter offered.
  if (parameter != PP_ENUMCONTAINERS) return Fail(NTE_BAD_TYPE);
  if (flags & CRYPT_FIRST) context->listed = 0;
  HKEY key = OpenContainer({});
  if (!key) return Fail(ERROR_NO_MORE_ITEMS);
  wchar_t name[256];
  DWORD length = 256;
  // The subkeys of the root key are the container names, taken one per call at index listed.
  const LONG found = ::RegEnumKeyExW(key, context->listed, name, &length, nullptr, nullptr, nullptr, nullptr);
  ::RegCloseKey(key);
  if (found != ERROR_SUCCESS) return Fail(ERROR_NO_MORE_ITEMS);
  // Converting an explicit length writes no terminator, so one byte is added for the NUL, which is
  // then set by hand.
  const int bytes = ::WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  const DWORD needed = static_cast<DWORD>(bytes) + 1;
  // On a size query listed stays put, so the retry returns the same name. With containers A and B,
  // a CRYPT_FIRST call without a buffer gets size 2. The retry gets "A", the next call "B", then
  // ERROR_NO_MORE_ITEMS.
  if (!data || *size < needed) {
    *size = needed;
    return Fail(ERROR_MORE_DATA);
  }
  ::WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(length), reinterpret_cast<char*>(data), bytes, nullptr, nullptr);
  data[needed - 1] = 0;
  *size = needed;
  ++context->listed;
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI CPGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* result) {
  auto* context = reinterpret_cast<Context*>(provider);
  HKEY key = OpenContainer(context->container);
  // A context on the default container has no user keys: the root key is closed again, and the
  // call fails with NTE_NO_KEY.
  if (!key || context->container.empty()) {
    if (key) ::RegCloseKey(key);
    return Fail(NTE_NO_KEY);
  }
  std::vector<BYTE> certificate;
  // AT_SIGNATURE reads the Signature value; any other key spec reads Exchange.
  const bool has = ReadValue(key, keySpec == AT_SIGNATURE ? L"Signature" : L"Exchange", certificate);
  ::RegCloseKey(key);
  // A missing value means no such key. An empty one still gives a key, whose certificate request
  // then fails.
  if (!has) return Fail(NTE_NO_KEY);
  *result = reinterpret_cast<HCRYPTKEY>(new Key{std::move(certificate)});
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI CPGetKeyParam(HCRYPTPROV, HCRYPTKEY handle, DWORD parameter, BYTE* data, DWORD* size,
                                                DWORD) {
  const auto* key = reinterpret_cast<Key*>(handle);
  if (parameter != KP_CERTIFICATE) return Fail(NTE_BAD_TYPE);
  if (key->certificate.empty()) return Fail(SCARD_E_NO_SUCH_CERTIFICATE);
  const DWORD needed = static_cast<DWORD>(key->certificate.size());
  // This follows the same size protocol as CPGetProvParam. The bytes are copied only into a buffer
  // large enough for them.
  if (!data || *size < needed) {
    *size = needed;
    return Fail(ERROR_MORE_DATA);
  }
  std::copy(key->certificate.begin(), key->certificate.end(), data);
  *size = needed;
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI CPDestroyKey(HCRYPTPROV, HCRYPTKEY handle) {
  delete reinterpret_cast<Key*>(handle);
  return TRUE;
}

// What a key reader never asks for.
#define KESTRILON_NOT_OFFERED(name, ...) \
  __declspec(dllexport) BOOL WINAPI name(__VA_ARGS__) { return Fail(E_NOTIMPL); }
// Each of these exported entry points only sets E_NOTIMPL as the last error and returns FALSE.
KESTRILON_NOT_OFFERED(CPCreateHash, HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*)
KESTRILON_NOT_OFFERED(CPDecrypt, HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*)
KESTRILON_NOT_OFFERED(CPDeriveKey, HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY*)
KESTRILON_NOT_OFFERED(CPDestroyHash, HCRYPTPROV, HCRYPTHASH)
KESTRILON_NOT_OFFERED(CPDuplicateHash, HCRYPTPROV, HCRYPTHASH, DWORD*, DWORD, HCRYPTHASH*)
KESTRILON_NOT_OFFERED(CPDuplicateKey, HCRYPTPROV, HCRYPTKEY, DWORD*, DWORD, HCRYPTKEY*)
KESTRILON_NOT_OFFERED(CPEncrypt, HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*, DWORD)
KESTRILON_NOT_OFFERED(CPExportKey, HCRYPTPROV, HCRYPTKEY, HCRYPTKEY, DWORD, DWORD, BYTE*, DWORD*)
KESTRILON_NOT_OFFERED(CPGenKey, HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*)
KESTRILON_NOT_OFFERED(CPGenRandom, HCRYPTPROV, DWORD, BYTE*)
KESTRILON_NOT_OFFERED(CPGetHashParam, HCRYPTPROV, HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD)
KESTRILON_NOT_OFFERED(CPHashData, HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, DWORD)
KESTRILON_NOT_OFFERED(CPHashSessionKey, HCRYPTPROV, HCRYPTHASH, HCRYPTKEY, DWORD)
KESTRILON_NOT_OFFERED(CPImportKey, HCRYPTPROV, const BYTE*, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY*)
KESTRILON_NOT_OFFERED(CPSetHashParam, HCRYPTPROV, HCRYPTHASH, DWORD, const BYTE*, DWORD)
KESTRILON_NOT_OFFERED(CPSetKeyParam, HCRYPTPROV, HCRYPTKEY, DWORD, const BYTE*, DWORD)
KESTRILON_NOT_OFFERED(CPSetProvParam, HCRYPTPROV, DWORD, const BYTE*, DWORD)
KESTRILON_NOT_OFFERED(CPSignHash, HCRYPTPROV, HCRYPTHASH, DWORD, LPCWSTR, DWORD, BYTE*, DWORD*)
KESTRILON_NOT_OFFERED(CPVerifySignature, HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, LPCWSTR, DWORD)

}  // extern "C"
