#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/status.h"
#include "platform/sync/sync.h"

namespace Kestrilon::Platform {

std::filesystem::path NamedMutex::LockFilePath(std::string_view name) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::filesystem::path(runtime) / std::string(name);
  // /tmp is shared by every user: the name is per user, as a session's named object is.
  return std::filesystem::path("/tmp") / (std::string(name) + "." + std::to_string(::getuid()));
}

int32_t NamedMutex::Create(std::string_view name) {
  std::lock_guard guard(mutex_);
  UniqueFd lock(::open(LockFilePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.IsOpen()) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE;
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
