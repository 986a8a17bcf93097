// Finding the program of a command line the way CreateProcessW does, over the image's paths.
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/fs/fs.h"
#include "platform/process/command_line_internal.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

// Empty paths are refused before the filesystem is asked. The error_code overload makes a missing
// or unreadable path count as "not a file" instead of throwing, so folders and broken entries are
// passed over by every search below.
bool IsFile(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

// The folders of the host's PATH, in order.
std::vector<fs::path> HostPathFolders() {
  // Splits PATH at each colon and keeps empty entries out: "/usr/bin::/bin:" gives two folders,
  // not an extra current-folder entry.
  std::vector<fs::path> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view list(path);
    while (!list.empty()) {
      const size_t colon = list.find(':');
      const std::string_view entry = list.substr(0, colon);
      if (!entry.empty()) folders.emplace_back(std::string(entry));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  return folders;
}

}  // namespace

std::optional<fs::path> FindProgram(std::u16string_view program) {
  // An empty program names nothing, so no folder is searched.
  if (program.empty()) return std::nullopt;
  std::vector<std::u16string> names = {std::u16string(program)};
  if (!HasExtension(program)) names.push_back(std::u16string(program) + u".exe");

  // A backslash, slash or colon (a drive letter) means the text already says where the file is. It
  // is mapped through ToHostPath as it stands, and no folder is searched.
  const bool hasFolder = program.find_first_of(u"\\/:") != std::u16string_view::npos;
  if (hasFolder) {
    for (const auto& name : names)
      if (fs::path host = ToHostPath(name); IsFile(host)) return host;
    return std::nullopt;
  }
  std::vector<fs::path> folders;
  folders.push_back(ModuleFileName().parent_path());
  std::error_code error;
  folders.push_back(fs::current_path(error));
  // Through the image, so that case and the System32 redirection apply.
  for (const char16_t* windowsFolder : {u"C:\\Windows\\System32", u"C:\\Windows"})
    for (const auto& name : names)
      if (fs::path host = ToHostPath(std::u16string(windowsFolder) + u"\\" + name); IsFile(host)) return host;
  const std::vector<fs::path> pathFolders = HostPathFolders();
  folders.insert(folders.end(), pathFolders.begin(), pathFolders.end());
  // Each folder is tried with every candidate name before the next folder: for "setup" it is
  // "setup" then "setup.exe" in one folder, then the next.
  for (const fs::path& folder : folders) {
    // An empty folder comes from a failed current_path, or from a module path with no parent.
    if (folder.empty()) continue;
    for (const auto& name : names)
      if (fs::path candidate = folder / ToUtf8(name); IsFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> FindOnHostPath(std::string_view name) {
  // Only a bare name is looked up; no ".exe" is added, and the first PATH folder holding an
  // executable regular file wins.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const fs::path& folder : HostPathFolders())
    if (fs::path candidate = folder / name; IsRunnableFile(candidate)) return candidate;
  return std::nullopt;
}

// access checks the execute permission with the process's real user and group ids.
bool IsRunnableFile(const fs::path& path) { return IsFile(path) && ::access(path.c_str(), X_OK) == 0; }

}  // namespace Kestrilon::Platform
