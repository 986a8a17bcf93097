// Replacing a file that may be in use, and the renames left for the next start.
//
// On Linux, rename(2) replaces a target atomically even while it runs as a program, so the common case
// is one call. When the target cannot be replaced directly (on Windows: a running program) it is moved
// aside to ".old" first; when even that fails, the move is recorded where Windows keeps moves for the
// next restart (Session Manager's PendingFileRenameOperations; platform/fs) and ApplyPendingFileRenames
// carries it out when the program starts again on Linux, Windows itself at its restart.
#include <cerrno>
#include <system_error>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "util/file_helpers.h"
#include "util/file_helpers_internal.h"

namespace Kestrilon::Util {
namespace {

namespace fs = std::filesystem;
using namespace Platform;

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Copies the source beside the target and renames it over, for a source on another file system.
HRESULT MoveAcrossFileSystems(const fs::path& source, const fs::path& target) {
  fs::path temporary = target;
  temporary += ".move-" + std::to_string(CurrentProcessId());
  std::error_code error;
  if (!fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error)) {
    fs::remove(temporary, error);
    return HResultFromErrno(error.value());
  }
  fs::rename(temporary, target, error);
  if (error) {
    const int renameError = error.value();
    fs::remove(temporary, error);
    return HResultFromErrno(renameError);
  }
  fs::remove(source, error);
  return S_OK;
}

}  // namespace

HRESULT MoveIntoPlace(std::u16string_view sourcePath, std::u16string_view targetPath, bool mayFinishAtRestart) {
  const fs::path source = ToHostPath(sourcePath);
  const fs::path target = ToHostPath(targetPath);
  if (source.empty() || !Exists(source)) return E_FAIL;
  if (target.empty()) return HResultFromWin32(ERROR_PATH_NOT_FOUND);
  // The new file takes the old one's permissions: a downloaded program replacing a program stays
  // executable (Windows files carry no such bits).
  std::error_code error;
  if (const fs::file_status targetStatus = fs::status(target, error); fs::is_regular_file(targetStatus))
    fs::permissions(source, targetStatus.permissions(), fs::perm_options::replace, error);

  fs::rename(source, target, error);
  if (!error) return S_OK;
  const int directError = error.value();
  if (directError == EXDEV) return MoveAcrossFileSystems(source, target);
  if (!Exists(target)) return directError == ENOENT ? HResultFromWin32(ERROR_PATH_NOT_FOUND) : HResultFromErrno(directError);

  // The target cannot be replaced directly: move it aside, then move the new file in.
  fs::path old = target;
  old += ".old";
  fs::remove(old, error);
  fs::rename(target, old, error);
  if (error) {
    if (!mayFinishAtRestart) return HResultFromErrno(error.value());
    if (!MoveFileAtRestart(source, &target)) return HResultFromErrno(directError);
    return S_FALSE;  // replaced at the next start; the target stays as it is until then
  }
  fs::rename(source, target, error);
  if (error) {
    const int moveError = error.value();
    fs::rename(old, target, error);  // put the original back: the target is never left missing
    return HResultFromErrno(moveError);
  }
  MoveFileAtRestart(old, nullptr);
  return S_OK;
}

int ApplyPendingFileRenames() { return ApplyMovesAtRestart(); }

}  // namespace Kestrilon::Util
