#pragma once
// Named mutexes: a name every process of the user sees, held by one process at a time, as Windows'
// named mutexes are in a session. On Linux a lock file under $XDG_RUNTIME_DIR (else per user in /tmp)
// held with flock, on Windows a named mutex object (CreateMutexW); either way the system releases it
// when the holding process dies.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#ifndef _WIN32
#include "platform/fd/fd.h"
#endif

namespace Kestrilon::Platform {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex() { Close(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the mutex `name` without waiting: ERROR_SUCCESS when this object now holds it,
  // ERROR_ALREADY_EXISTS when someone else (another process, or another object) holds it,
  // ERROR_ACCESS_DENIED or ERROR_INVALID_HANDLE when its lock file cannot be used.
  int32_t Create(std::string_view name);
  // Lets the mutex go (also when the object goes).
  void Close();
  bool IsHeld() const;

#ifndef _WIN32
  // The lock file of a name.
  static std::filesystem::path LockFilePath(std::string_view name);
#endif

 private:
  mutable std::mutex mutex_;
#ifdef _WIN32
  struct HandleCloser {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, HandleCloser> handle_;  // not inherited by programs started from here
#else
  UniqueFd lock_;  // opened close-on-exec, so programs started from here do not hold it too
#endif
};

}  // namespace Kestrilon::Platform
