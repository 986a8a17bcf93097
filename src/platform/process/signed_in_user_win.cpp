// Who "the signed-in user" is on Windows: the user of the desktop shell's process. An elevated program
// (the assistant run as administrator) starts programs with the shell's token, so they run with the
// user's ordinary rights, as the user would start them.
#include <vector>

#include "platform/process/process.h"
#include "platform/process/shell_token_win.h"
#include "platform/text/text.h"
#include "platform/win32_api.h"

#include <userenv.h>

namespace Kestrilon::Platform {
namespace {

// The token's user as "name" (no domain), empty when it cannot be read.
std::string UserNameOf(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use{};
  if (!::LookupAccountSidW(nullptr, user->User.Sid, name, &nameSize, domain, &domainSize, &use)) return {};
  return ToUtf8(FromWide(name, nameSize));
}

std::string ProfileFolderOf(HANDLE token) {
  wchar_t folder[MAX_PATH];
  DWORD size = MAX_PATH;
  if (!::GetUserProfileDirectoryW(token, folder, &size) || size == 0) return {};
  return ToUtf8(FromWide(folder, size - 1));  // the size counts the terminator
}

bool IsElevated(HANDLE token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  // Windows XP has no elevation: its programs run with the user's full rights, which is "as the user".
  return ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
}

UniqueHandle OwnToken() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  return UniqueHandle(token);
}

}  // namespace

UniqueHandle ShellPrimaryToken() {
  const HWND shell = ::GetShellWindow();
  DWORD processId = 0;
  if (shell == nullptr || ::GetWindowThreadProcessId(shell, &processId) == 0 || processId == 0) return {};
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
  if (!process.IsValid()) return {};
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process.Get(), TOKEN_DUPLICATE | TOKEN_QUERY, &token)) return {};
  UniqueHandle shellToken(token);
  HANDLE primary = nullptr;
  const DWORD access = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT |
                       TOKEN_ADJUST_SESSIONID;
  if (!::DuplicateTokenEx(shellToken.Get(), access, nullptr, SecurityImpersonation, TokenPrimary, &primary)) return {};
  return UniqueHandle(primary);
}

std::optional<SessionUser> FindSignedInUser() {
  const UniqueHandle token = ShellPrimaryToken();
  if (!token.IsValid()) return std::nullopt;
  SessionUser user;
  user.name = UserNameOf(token.Get());
  if (user.name.empty()) return std::nullopt;
  user.home = ProfileFolderOf(token.Get());
  return user;
}

bool HasSignedInUserStart() {
  OSVERSIONINFOEXW vista{};
  vista.dwOSVersionInfoSize = sizeof vista;
  vista.dwMajorVersion = 6;
  const DWORDLONG condition = ::VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  return ::VerifyVersionInfoW(&vista, VER_MAJORVERSION, condition) != FALSE;
}

bool RunsAsRoot() {
  const UniqueHandle token = OwnToken();
  return token.IsValid() && IsElevated(token.Get());
}

bool RunsAs(const SessionUser& user) {
  const UniqueHandle token = OwnToken();
  return token.IsValid() && !IsElevated(token.Get()) && UserNameOf(token.Get()) == user.name;
}

}  // namespace Kestrilon::Platform
