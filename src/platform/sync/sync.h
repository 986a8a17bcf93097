#pragma once
// Named mutexes: a name every process of the user sees, held by one process at a time, as Windows'
// named mutexes are in a session. On Linux a lock file under $XDG_RUNTIME_DIR (else per user in /tmp)
// held with flock, on Windows a named mutex object (CreateMutexW); either way the system releases it
// when the holding process dies.
//
// Mailboxes: small messages between processes of the user. Each receiving process has a datagram
// socket in a folder of mode 0700 (so only the user reaches it); a sender posts to every one there. On
// Windows each has a mailslot, whose name it registers in the folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/fd/fd.h"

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

// One process's mailbox, open from Open() until the object goes (its socket is then removed).
class Mailbox {
 public:
  Mailbox() = default;
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Opens a mailbox of this process in `folder`, making the folder when it is missing; false when it
  // cannot be opened.
  bool Open(const std::filesystem::path& folder);
  // Readable while messages wait, for an event loop to watch; -1 when not open.
  int Fd() const { return fd_.Get(); }
  // The next waiting message when it has exactly `size` bytes; false when none (or no such) waits.
  bool Receive(void* out, size_t size);

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

// Posts the message to every mailbox in `folder` without waiting, removing those whose process is
// gone: how many it reached.
int PostToEveryMailbox(const std::filesystem::path& folder, const void* message, size_t size);

}  // namespace Kestrilon::Platform
