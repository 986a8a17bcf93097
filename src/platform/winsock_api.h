#pragma once
// Windows sockets for the platform's Windows implementations: <winsock2.h> and <ws2tcpip.h> with our
// Windows header, and the one start-up of the sockets library the process needs before any call.
//
// Include it after our own headers, in place of platform/win32_api.h. Link ws2_32.
#include "platform/win32_api.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace Kestrilon::Platform {

// Starts the sockets library once per process (WSAStartup); it stays started until the process ends.
// False when it cannot start, in which case every socket call fails on its own.
inline bool EnsureWinsock() {
  struct Startup {
    bool ok = false;
    Startup() {
      WSADATA data;
      ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Startup() {
      if (ok) ::WSACleanup();
    }
  };
  static const Startup startup;
  return startup.ok;
}

// "a.b.c.d" of an IPv4 address (by hand: Windows XP has no inet_ntop).
inline std::string DottedQuad(const in_addr& address) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

// Owns a SOCKET and closes it when the object goes.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(SOCKET socket) : socket_(socket) {}
  ~UniqueSocket() { Reset(); }
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.socket_) { other.socket_ = INVALID_SOCKET; }
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
      Reset();
      socket_ = other.socket_;
      other.socket_ = INVALID_SOCKET;
    }
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  SOCKET Get() const { return socket_; }
  bool IsValid() const { return socket_ != INVALID_SOCKET; }
  void Reset() {
    if (IsValid()) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace Kestrilon::Platform
