// The user's own folders on Windows: the profile and its application-data folders (known folders). The
// XDG names the program asks for map to them: configuration to the roaming application data, data,
// state and caches to the local one. The folders made inside take the profile's rights, which are the
// user's alone; a folder counts as the user's when its owner is the user (or the owner the user's token
// gives what it creates, Administrators for an elevated program).
#include <cstdlib>
#include <cwchar>
#include <string>
#include <system_error>
#include <vector>

#include "platform/userfolders/userfolders.h"
#include "platform/win32_known_folders.h"

#include <aclapi.h>

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

fs::path KnownFolder(const KNOWNFOLDERID& id, int csidl) { return KnownFolderPath(id, csidl, true); }

// Read from the process's own environment, as every other read of it is (the C runtime keeps a copy of
// its own, which SetEnvironmentVariableW does not update).
fs::path AbsoluteFromEnvironment(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (length >= value.size()) {  // too small: the size needed, its null included
    value.resize(length);
    length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  }
  if (length == 0 || length >= value.size()) return {};
  fs::path path(value.substr(0, length));
  return path.is_absolute() ? path : fs::path();
}

// The token's SID of `kind` (TokenUser or TokenOwner) as bytes.
std::vector<unsigned char> TokenSid(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  UniqueHandle owner(token);
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
  // TOKEN_USER and TOKEN_OWNER both begin with the SID's pointer.
  PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  const DWORD length = ::GetLengthSid(sid);
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + length);
}

bool IsOwnedByThisUser(const fs::path& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool own = false;
  for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    std::vector<unsigned char> sid = TokenSid(kind);
    if (!sid.empty() && owner && ::EqualSid(owner, sid.data())) own = true;
  }
  ::LocalFree(descriptor);
  return own;
}

}  // namespace

fs::path HomeFolder() {
  if (fs::path profile = KnownFolder(FOLDERID_Profile, CSIDL_PROFILE); !profile.empty()) return profile;
  return AbsoluteFromEnvironment(L"USERPROFILE");
}

fs::path UserBaseFolder(const char* variable, std::string_view underHome) {
  const std::string name(variable);
  if (fs::path given = AbsoluteFromEnvironment(std::wstring(name.begin(), name.end()).c_str()); !given.empty())
    return given;
  if (name == "XDG_CONFIG_HOME") return KnownFolder(FOLDERID_RoamingAppData, CSIDL_APPDATA);
  if (name == "XDG_DATA_HOME" || name == "XDG_STATE_HOME" || name == "XDG_CACHE_HOME")
    return KnownFolder(FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA);
  const fs::path home = HomeFolder();
  return home.empty() ? fs::path() : home / fs::path(std::string(underHome));
}

fs::path DocumentsFolder() { return KnownFolder(FOLDERID_Documents, CSIDL_PERSONAL); }

bool MakePrivateFolder(const fs::path& folder) {
  if (!folder.is_absolute()) return false;
  std::error_code error;
  fs::create_directories(folder, error);
  return IsOwnFolder(folder);
}

bool IsOwnFolder(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  return IsOwnedByThisUser(path);
}

}  // namespace Kestrilon::Platform
