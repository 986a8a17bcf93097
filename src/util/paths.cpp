// Environment expansion, download paths, the redirection pair and version blocks.
#include <chrono>
#include <system_error>

#include "platform/fd/fd.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"
#include "platform/userfolders/userfolders.h"
#include "util/file_helpers.h"

namespace Kestrilon::Util {
namespace {

namespace fs = std::filesystem;
using namespace Platform;

// The previous redirection state from the last disabling call, for the reverting call. The state is the
// calling thread's, and so is the slot: a thread's revert never restores what another thread found.
thread_local void* redirectionSlot = nullptr;

bool FitsPathBuffer(std::u16string_view path) { return path.size() < kMaxPathChars; }

// Whether Windows takes the name for a device rather than a file: CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9 (and the superscript digits 1-3 Windows 10 also takes), CONIN$ and CONOUT$, in any case,
// whatever follows a dot or a colon ("com1.exe"), with spaces before that ("COM1 .exe").
bool IsDeviceName(std::u16string_view name) {
  std::u16string_view base = name.substr(0, name.find_first_of(u".:"));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (EqualsIgnoreCase(base, device)) return true;
  if (base.size() != 4) return false;
  const std::u16string_view prefix = base.substr(0, 3);
  const char16_t digit = base[3];
  return (EqualsIgnoreCase(prefix, u"COM") || EqualsIgnoreCase(prefix, u"LPT")) &&
         ((digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3');
}

// Whether the name names a file of its own in the download folder. Not: nothing, "." or "..", a
// backslash or NUL (PathAppendW would resolve them or take a separator, and the download would replace
// the folder or leave it), a colon (a stream of another file), a trailing dot or space (Windows drops
// them, so "setup.exe." is setup.exe), a device (the download would go to the port, and its clean-up
// delete what stands behind it).
bool NamesAFileOfItsOwn(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.find_first_of(std::u16string_view(u"\\:\0", 3)) != std::u16string_view::npos) return false;
  if (name.back() == u'.' || name.back() == u' ') return false;
  return !IsDeviceName(name);
}

// The folder Download beside the program when this user may write it (made when missing), else
// kestrilon/Download in the user's cache folder (a folder of this user's alone), as for a program
// installed under /usr.
fs::path DownloadFolder() {
  const fs::path beside = ModuleFileName().parent_path() / "Download";
  std::error_code error;  // not reported: a folder that cannot be made fails the download later
  if (!fs::exists(beside, error) && MayCreateFilesIn(beside.parent_path())) fs::create_directory(beside, error);
  if (fs::is_directory(beside, error) && MayCreateFilesIn(beside)) return beside;
  const fs::path cache = UserBaseFolder("XDG_CACHE_HOME", ".cache");
  if (cache.empty()) return beside;
  const fs::path download = cache / "kestrilon" / "Download";
  MakePrivateFolder(download);
  return download;
}

}  // namespace

HRESULT ExpandEnvironmentPath(std::u16string_view text, std::u16string& expanded) {
  expanded.clear();
  if (text.empty()) return S_OK;
  std::u16string result = ExpandEnvironmentStrings(text);
  if (!FitsPathBuffer(result)) return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  expanded = std::move(result);
  return S_OK;
}

std::u16string ExpandEnvironmentPath(std::u16string_view text) {
  std::u16string expanded;
  ExpandEnvironmentPath(text, expanded);
  return expanded;
}

HRESULT DownloadTargetPath(std::u16string_view url, std::u16string& path) {
  path.clear();
  const size_t slash = url.rfind(u'/');
  const std::u16string_view name = slash == std::u16string_view::npos ? url : url.substr(slash + 1);
  if (!NamesAFileOfItsOwn(name)) return HResultFromWin32(ERROR_INVALID_NAME);

  const fs::path folder = DownloadFolder();
  std::u16string result = ToWindowsPath(folder);
  result += result.find(u'\\') != std::u16string::npos ? u'\\' : u'/';
  result += name;
  if (!FitsPathBuffer(result)) return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  // Windows also finds a file by its short name ("KEST~WTA.EXE"): a download under that name would
  // replace another file of the folder.
  if (ReachesAnotherFileByAlias(folder / fs::path(std::u16string(name)))) return HResultFromWin32(ERROR_INVALID_NAME);
  path = std::move(result);
  return S_OK;
}

int RemoveStaleDownloads() {
  // A live transfer writes at least once a minute (its silence and low-speed limits end it otherwise):
  // a partial file untouched for longer belongs to a transfer that was killed.
  constexpr auto kStale = std::chrono::minutes(5);
  int removed = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(DownloadFolder(), error)) {
    std::error_code ignored;
    if (entry.path().extension() != ".download" || !entry.is_regular_file(ignored)) continue;
    const auto written = entry.last_write_time(ignored);
    if (ignored || fs::file_time_type::clock::now() - written < kStale) continue;
    removed += fs::remove(entry.path(), ignored) ? 1 : 0;
  }
  return removed;
}

std::u16string DownloadTargetPath(std::u16string_view url) {
  std::u16string path;
  DownloadTargetPath(url, path);
  return path;
}

bool DisableWow64Redirection() {
  if (!IsWow64Process()) return false;
  void* previous = nullptr;
  if (!Wow64DisableFsRedirection(&previous)) return false;
  redirectionSlot = previous;
  return true;
}

bool RevertWow64Redirection() {
  if (!IsWow64Process()) return false;
  return Wow64RevertFsRedirection(redirectionSlot);
}

bool ReadFileVersion(std::u16string_view path, FixedFileInfo* block) {
  const fs::path host = ToHostPath(path);
  if (host.empty()) return false;
  FixedFileInfo info;
  if (!ReadFixedFileInfo(host, &info)) return false;
  if (block) *block = info;
  return true;
}

}  // namespace Kestrilon::Util
