// Where "Log.log" goes: beside the program file when this user may write that folder (a build folder, a
// copy in the user's own folder), else the user's state folder, as for a program installed under /usr.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/commands.h"
#include "platform/fs/fs.h"

namespace Kestrilon::App {
namespace {

bool MayWriteFolder(const std::filesystem::path& folder) {
  // The effective user's rights decide, as they decide the open that follows.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::filesystem::path StateFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') return state;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state";
}

}  // namespace

std::filesystem::path LogFilePath() {
  const std::filesystem::path beside = Platform::ModuleFileName().parent_path();
  if (MayWriteFolder(beside)) return beside / "Log.log";
  const std::filesystem::path folder = StateFolder() / "kestrilon";
  std::error_code ignored;  // a folder that cannot be made shows as a log that cannot be opened
  std::filesystem::create_directories(folder, ignored);
  return folder / "Log.log";
}

}  // namespace Kestrilon::App
