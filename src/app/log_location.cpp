// Where the program runs from, and so where "Log.log" goes: beside the program file when this user may
// write that folder (a build folder, a copy in the user's own folder), else the user's state folder, as
// for a program installed under /usr.
#include <filesystem>

#include "app/commands.h"
#include "platform/fd/fd.h"
#include "platform/fs/fs.h"
#include "platform/userfolders/userfolders.h"

namespace Kestrilon::App {

bool MayWriteProgramFolder() {
  return Platform::MayCreateFilesIn(Platform::ModuleFileName().parent_path());
}

std::filesystem::path LogFilePath() {
  const std::filesystem::path beside = Platform::ModuleFileName().parent_path();
  if (MayWriteProgramFolder()) return beside / "Log.log";
  // A folder of this user's alone: a log link or file planted by another user is never written.
  const std::filesystem::path state = Platform::UserBaseFolder("XDG_STATE_HOME", ".local/state");
  if (state.empty() || !Platform::MakePrivateFolder(state / "kestrilon")) return {};  // a log that cannot be opened
  return state / "kestrilon" / "Log.log";
}

}  // namespace Kestrilon::App
