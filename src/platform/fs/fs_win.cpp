// Paths, environment and redirection on Windows: the machine's own. A Windows path is already a path
// of the system; the environment is the process's (ExpandEnvironmentStringsW); redirection is WOW64's.
#include <cwchar>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/text/text.h"
#include "platform/win32_known_folders.h"

#undef ExpandEnvironmentStrings  // <windows.h>'s name for ExpandEnvironmentStringsW; ours is defined below

namespace Kestrilon::Platform {
namespace {

// Whether this thread has switched redirection off: Windows keeps the state in the thread but offers no
// call that reads it, so the calls below count the disables not yet reverted (they come in pairs).
thread_local int redirectionDisables = 0;

}  // namespace

std::filesystem::path ToHostPath(std::u16string_view path) { return std::filesystem::path(ToWide(path)); }

std::u16string ToWindowsPath(const std::filesystem::path& hostPath) {
  return FromWide(hostPath.native());
}

std::optional<std::u16string> GetWindowsEnvironmentVariable(std::u16string_view name) {
  if (name.empty()) return std::nullopt;
  const std::wstring wide = ToWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::u16string();  // set, and empty
    }
    if (length < value.size()) return FromWide(value.data(), length);
    value.resize(length);  // the size needed, its null included
  }
}

std::u16string ExpandEnvironmentStrings(std::u16string_view text) {
  if (text.empty()) return {};
  const std::wstring wide = ToWide(text);
  std::wstring expanded(wide.size() + 256, L'\0');
  for (;;) {
    DWORD length = ::ExpandEnvironmentStringsW(wide.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    if (length == 0) return std::u16string(text);  // the text as written rather than nothing
    if (length <= expanded.size()) return FromWide(expanded.data(), length - 1);
    expanded.resize(length);
  }
}

bool IsWow64Process() { return CurrentWow64Machines().process != IMAGE_FILE_MACHINE_UNKNOWN; }

namespace {
// Only 64-bit Windows has the redirection, and 32-bit Windows XP not even the functions.
template <typename Function>
Function RedirectionFunction(const char* name) {
  return IsWow64Process() ? SystemFunction<Function>(L"kernel32.dll", name) : nullptr;
}
}  // namespace

bool Wow64DisableFsRedirection(void** oldValue) {
  static const auto disable = RedirectionFunction<BOOL(WINAPI*)(void**)>("Wow64DisableWow64FsRedirection");
  if (oldValue == nullptr || !disable) return false;
  if (!disable(oldValue)) return false;
  ++redirectionDisables;
  return true;
}

bool Wow64RevertFsRedirection(void* oldValue) {
  static const auto revert = RedirectionFunction<BOOL(WINAPI*)(void*)>("Wow64RevertWow64FsRedirection");
  if (!revert || !revert(oldValue)) return false;
  if (redirectionDisables > 0) --redirectionDisables;
  return true;
}

bool IsFsRedirectionDisabled() { return redirectionDisables > 0; }

std::u16string InternetCacheFolder() {
  std::u16string path = FromWide(KnownFolderPath(FOLDERID_InternetCache, CSIDL_INTERNET_CACHE, false));
  if (path.size() >= kMaxPathChars) path.clear();  // would not fit the program's path buffers
  return path;
}

bool ReachesAnotherFileByAlias(const std::filesystem::path& path) {
  const std::wstring name = path.filename().wstring();
  // A pattern's characters never name an existing file; FindFirstFileW would match others with them.
  if (name.empty() || name.find_first_of(L"*?<>\"") != std::wstring::npos) return false;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  // The short name is plain ASCII, as Windows makes them; the file's own name may be anything.
  const std::u16string given = FromWide(name);
  return found.cAlternateFileName[0] != L'\0' && EqualsIgnoreCase(given, FromWide(found.cAlternateFileName)) &&
         !EqualsIgnoreCase(given, FromWide(found.cFileName));
}

bool MoveFileAtRestart(const std::filesystem::path& source, const std::filesystem::path* target) {
  if (target == nullptr) return ::MoveFileExW(source.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return ::MoveFileExW(source.c_str(), target->c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING);
}

int ApplyMovesAtRestart() { return 0; }  // Windows carries them out itself, before any program runs

std::filesystem::path ModuleFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return std::filesystem::path(path.substr(0, length));
    path.resize(path.size() * 2);  // truncated: a longer path
  }
}

}  // namespace Kestrilon::Platform
