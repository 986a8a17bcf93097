// Finding the program of a command line on Windows: in the folders CreateProcessW searches, in its order.
#include <cwctype>
#include <system_error>

#include "platform/fs/fs.h"
#include "platform/process/command_line_internal.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/win32_api.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

bool IsFile(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

// A folder the system names through a call that fills a buffer (GetSystemDirectoryW, ...).
template <typename Call>
fs::path SystemFolder(Call call) {
  // The call returns the length without the terminator when it fits, or the size it needs when it
  // does not. A result above MAX_PATH (say 300) therefore means a truncated name and gives an
  // empty path, which the search skips.
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = call(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return fs::path(std::wstring(buffer, length));
}

// The folders of PATH, in order.
std::vector<fs::path> PathFolders() {
  std::vector<fs::path> folders;
  const std::optional<std::u16string> path = GetWindowsEnvironmentVariable(u"PATH");
  if (!path) return folders;
  std::u16string_view list(*path);
  while (!list.empty()) {
    const size_t semicolon = list.find(u';');
    std::u16string entry(list.substr(0, semicolon));
    // A quoted entry loses its surrounding quotes: "\"C:\\Tools\"" becomes C:\Tools. A lone quote
    // (size 1) is kept, and empty entries are dropped.
    if (entry.size() >= 2 && entry.front() == u'"' && entry.back() == u'"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) folders.emplace_back(ToWide(entry));
    if (semicolon == std::u16string_view::npos) break;
    list.remove_prefix(semicolon + 1);
  }
  return folders;
}

// The name as given, then with ".exe" when it has none.
std::vector<std::u16string> CandidateNames(std::u16string_view program) {
  std::vector<std::u16string> names = {std::u16string(program)};
  // ".exe" is added only when the last component has no extension, so "app.v2" is tried as given
  // only.
  if (!HasExtension(program)) names.push_back(std::u16string(program) + u".exe");
  return names;
}

bool HasExtensionOf(const fs::path& path, std::initializer_list<const wchar_t*> extensions) {
  std::wstring extension = path.extension().wstring();
  // The extension is lowercased so ".BAT" or ".Cmd" match the lowercase list. A path without an
  // extension gives an empty string, which matches none.
  for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
  for (const wchar_t* wanted : extensions)
    if (extension == wanted) return true;
  return false;
}

}  // namespace

std::optional<fs::path> FindProgram(std::u16string_view program) {
  if (program.empty()) return std::nullopt;
  const std::vector<std::u16string> names = CandidateNames(program);
  // A backslash, slash or colon means the text names its own location. A relative one such as
  // "tools\\x" is made absolute against the current folder.
  if (program.find_first_of(u"\\/:") != std::u16string_view::npos) {
    for (const auto& name : names)
      if (fs::path file(ToWide(name)); IsFile(file)) return fs::absolute(file);
    return std::nullopt;
  }
  std::vector<fs::path> folders;
  folders.push_back(ModuleFileName().parent_path());
  std::error_code error;
  folders.push_back(fs::current_path(error));
  // System32 is SysWOW64 for a 32-bit program on 64-bit Windows: the file checks below are redirected.
  folders.push_back(SystemFolder([](wchar_t* buffer, UINT size) { return ::GetSystemDirectoryW(buffer, size); }));
  const fs::path windows = SystemFolder([](wchar_t* buffer, UINT size) { return ::GetWindowsDirectoryW(buffer, size); });
  // The 16-bit system folder is added only when the Windows folder is known; otherwise "System"
  // alone would be searched relative to the current folder.
  if (!windows.empty()) folders.push_back(windows / L"System");
  folders.push_back(windows);
  const std::vector<fs::path> pathFolders = PathFolders();
  folders.insert(folders.end(), pathFolders.begin(), pathFolders.end());
  for (const fs::path& folder : folders) {
    // An empty entry (an unknown system or Windows folder, a failed current_path) is skipped
    // rather than joined with the name.
    if (folder.empty()) continue;
    for (const auto& name : names)
      if (fs::path candidate = folder / ToWide(name); IsFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> FindOnHostPath(std::string_view name) {
  // Any path separator or drive colon is refused, so only a bare name is searched, and only in
  // PATH's folders.
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
  const std::u16string wide = ToUtf16(name);
  for (const fs::path& folder : PathFolders())
    for (const auto& candidateName : CandidateNames(wide))
      if (fs::path candidate = folder / ToWide(candidateName); IsRunnableFile(candidate)) return candidate;
  return std::nullopt;
}

bool IsRunnableFile(const fs::path& path) {
  if (!IsFile(path)) return false;
  // Batch files are accepted by extension alone, since GetBinaryTypeW does not recognise them.
  if (HasExtensionOf(path, {L".bat", L".cmd"})) return true;  // the command interpreter runs them
  DWORD type = 0;
  // Only success matters; the binary type it reports is not looked at.
  return ::GetBinaryTypeW(path.c_str(), &type) != 0;
}

}  // namespace Kestrilon::Platform
