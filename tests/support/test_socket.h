#pragma once
// TCP sockets on loopback for the test servers: descriptors on Linux (test_socket_posix.cpp), Winsock
// sockets on Windows (test_socket_win.cpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Kestrilon::Testing {

using SocketId = intptr_t;
inline constexpr SocketId kNoSocket = -1;

void CloseSocket(SocketId socket);

// Owns one socket and closes it when the object goes.
class TestSocket {
 public:
  TestSocket() = default;
  explicit TestSocket(SocketId socket) : socket_(socket) {}
  ~TestSocket() { Reset(); }
  TestSocket(TestSocket&& other) noexcept : socket_(std::exchange(other.socket_, kNoSocket)) {}
  TestSocket& operator=(TestSocket&& other) noexcept {
    if (this != &other) {
      Reset();
      socket_ = std::exchange(other.socket_, kNoSocket);
    }
    return *this;
  }
  SocketId Get() const { return socket_; }
  bool IsOpen() const { return socket_ != kNoSocket; }
  void Reset() {
    if (socket_ != kNoSocket) CloseSocket(socket_);
    socket_ = kNoSocket;
  }

 private:
  SocketId socket_ = kNoSocket;
};

// Once per process before any socket: a peer that goes away must not end the test process (Linux), and
// Winsock starts (Windows).
void PrepareSockets();
// A listener on 127.0.0.1, on an ephemeral port.
TestSocket ListenOnLoopback(uint16_t& port, int backlog = 64);
// The next connection of a listener (Nagle off); none when accepting failed.
TestSocket AcceptConnection(SocketId listener);
// A connection to an IPv4 address (or "localhost").
TestSocket ConnectTo(const std::string& host, uint16_t port);
// A connection begun and not waited for (non-blocking): it may stay unanswered.
TestSocket StartConnecting(const std::string& host, uint16_t port);
// One receive: the count, or -1 at the end of the stream or on an error.
long ReceiveSome(SocketId socket, char* buffer, size_t size);
bool SendAll(SocketId socket, const char* data, size_t size);
// Ends both directions, waking a thread blocked on the socket.
void ShutdownSocket(SocketId socket);
// Waits up to `timeoutMs` (-1: no limit) until a socket can be read or has ended: one flag per socket.
std::vector<bool> WaitReadable(const std::vector<SocketId>& sockets, int timeoutMs);

}  // namespace Kestrilon::Testing
