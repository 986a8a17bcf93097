// Where the program runs from, and so where "Log.log" goes: beside the program file when this user may
// write that folder (a build folder, a copy in the user's own folder), else the user's state folder, as
// for a program installed under /usr.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/commands.h"
#include "platform/fd/fd.h"
#include "platform/fs/fs.h"

namespace Kestrilon::App {
namespace {

std::filesystem::path StateFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') return state;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state";
}

}  // namespace

bool MayWriteProgramFolder() {
  return Platform::MayCreateFilesIn(Platform::ModuleFileName().parent_path());
}

std::filesystem::path LogFilePath() {
  const std::filesystem::path beside = Platform::ModuleFileName().parent_path();
  if (MayWriteProgramFolder()) return beside / "Log.log";
  const std::filesystem::path folder = StateFolder() / "kestrilon";
  std::error_code ignored;  // a folder that cannot be made shows as a log that cannot be opened
  std::filesystem::create_directories(folder, ignored);
  return folder / "Log.log";
}

}  // namespace Kestrilon::App
