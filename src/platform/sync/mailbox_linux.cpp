// Mailboxes over datagram sockets of the local (Unix) domain, named by this process's id and a serial.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/sync/sync.h"

namespace Kestrilon::Platform {
namespace {

// Builds the socket address for a path; false when the path plus its terminating NUL does not fit
// sun_path, so a too-deep folder makes Open fail and PostToEveryMailbox skip that entry.
bool FillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

Mailbox::~Mailbox() {
  if (fd_.IsOpen()) {
    fd_.Reset();
    ::unlink(path_.c_str());
  }
}

bool Mailbox::Open(const std::filesystem::path& folder) {
  // Shared by every Mailbox in the process, so two opened by one process get distinct names, e.g.
  // process 4242 gets 4242-0 and then 4242-1.
  static std::atomic<int> serial{0};
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  ::chmod(folder.c_str(), 0700);
  path_ = folder / (std::to_string(::getpid()) + "-" + std::to_string(serial++));
  sockaddr_un address;
  if (!FillAddress(path_, address)) return false;
  fd_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd_.IsOpen()) return false;
  ::unlink(path_.c_str());
  if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fd_.Reset();
    return false;
  }
  return true;
}

bool Mailbox::Receive(void* out, size_t size) {
  return fd_.IsOpen() && ::recv(fd_.Get(), out, size, 0) == static_cast<ssize_t>(size);
}

int PostToEveryMailbox(const std::filesystem::path& folder, const void* message, size_t size) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.IsOpen()) return 0;
  int reached = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    sockaddr_un address;
    if (!FillAddress(entry.path(), address)) continue;
    // MSG_DONTWAIT makes a full receiver queue fail at once instead of stalling the loop; such a
    // mailbox is neither counted nor removed, since only ECONNREFUSED, a socket file that no
    // process has bound, leads to removal.
    if (::sendto(socket.Get(), message, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
        static_cast<ssize_t>(size)) {
      ++reached;
    } else if (errno == ECONNREFUSED) {
      ::unlink(entry.path().c_str());  // left behind by a process that died
    }
  }
  return reached;
}

}  // namespace Kestrilon::Platform
