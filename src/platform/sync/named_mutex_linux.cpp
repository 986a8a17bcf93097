#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/status.h"
#include "platform/sync/sync.h"
#include "platform/userfolders/userfolders.h"

namespace Kestrilon::Platform {

std::filesystem::path NamedMutex::LockFilePath(std::string_view name) {
  // The session's runtime folder, else a folder of the program's own in the user's state folder: never a
  // name in shared /tmp, which another user could take first.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return std::filesystem::path(runtime) / std::string(name);
  const std::filesystem::path state = UserBaseFolder("XDG_STATE_HOME", ".local/state");
  if (state.empty() || !MakePrivateFolder(state / "kestrilon")) return {};
  return state / "kestrilon" / std::string(name);
}

int32_t NamedMutex::Create(std::string_view name) {
  std::lock_guard guard(mutex_);
  const std::filesystem::path path = LockFilePath(name);
  if (path.empty()) return ERROR_ACCESS_DENIED;
  // Only in a folder of this user's: in another user's, a lock of theirs or a link could hold the name.
  if (!IsOwnFolder(path.parent_path())) {
    std::error_code error;
    return std::filesystem::exists(path.parent_path(), error) ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE;
  }
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock.IsOpen()) return errno == EACCES || errno == ELOOP ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE;
  struct stat info {};
  if (::fstat(lock.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return ERROR_ACCESS_DENIED;  // not a lock file of this user's
  if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED;
  lock_ = std::move(lock);
  return ERROR_SUCCESS;
}

void NamedMutex::Close() {
  std::lock_guard guard(mutex_);
  lock_.Reset();  // closing the only descriptor releases the lock
}

bool NamedMutex::IsHeld() const {
  std::lock_guard guard(mutex_);
  return lock_.IsOpen();
}

}  // namespace Kestrilon::Platform
