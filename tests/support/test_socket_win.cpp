/*
 * Implements the same loopback socket functions with Winsock, keeping each SOCKET in a SocketId.
 * Each function that makes a socket first starts Winsock through PrepareSockets. Failures give an
 * empty TestSocket.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "support/test_socket.h"

namespace Kestrilon::Testing {
namespace {
SOCKET Native(SocketId socket) { return static_cast<SOCKET>(socket); }
// INVALID_SOCKET is mapped explicitly so that IsOpen and Reset work on kNoSocket.
SocketId Ours(SOCKET socket) { return socket == INVALID_SOCKET ? kNoSocket : static_cast<SocketId>(socket); }
}  // namespace

void CloseSocket(SocketId socket) { ::closesocket(Native(socket)); }

void PrepareSockets() {
  // call_once starts Winsock once, even when several threads make sockets at the same time.
  static std::once_flag once;
  std::call_once(once, [] {
    // The result is not checked; if startup fails, the next socket() call fails.
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

TestSocket ListenOnLoopback(uint16_t& port, int backlog) {
  PrepareSockets();
  TestSocket socket(Ours(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!socket.IsOpen()) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Native(socket.Get()), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  if (::listen(Native(socket.Get()), backlog) != 0) return {};
  // Winsock's getsockname takes an int length.
  int size = sizeof address;
  ::getsockname(Native(socket.Get()), reinterpret_cast<sockaddr*>(&address), &size);
  // With port 0 in the bind address, the system chose the port, read back here.
  port = ntohs(address.sin_port);
  return socket;
}

TestSocket AcceptConnection(SocketId listener) {
  // No PrepareSockets call is needed here, because a listener exists only after Winsock has
  // started.
  TestSocket socket(Ours(::accept(Native(listener), nullptr, nullptr)));
  if (!socket.IsOpen()) return {};
  // The option value is passed as a pointer to char, as Winsock's setsockopt takes it.
  BOOL yes = TRUE;
  ::setsockopt(Native(socket.Get()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  return socket;
}

TestSocket ConnectTo(const std::string& host, uint16_t port) {
  PrepareSockets();
  TestSocket socket(Ours(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  // Both a failed socket and an address that is not a numeric IPv4 one give an empty result.
  if (!socket.IsOpen() || ::inet_pton(AF_INET, numeric.c_str(), &address.sin_addr) != 1) return {};
  if (::connect(Native(socket.Get()), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return socket;
}

TestSocket StartConnecting(const std::string& host, uint16_t port) {
  PrepareSockets();
  TestSocket socket(Ours(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  u_long nonBlocking = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  if (!socket.IsOpen() || ::inet_pton(AF_INET, numeric.c_str(), &address.sin_addr) != 1) return {};
  ::ioctlsocket(Native(socket.Get()), FIONBIO, &nonBlocking);
  ::connect(Native(socket.Get()), reinterpret_cast<sockaddr*>(&address), sizeof address);
  return socket;
}

long ReceiveSome(SocketId socket, char* buffer, size_t size) {
  // size is narrowed to the int that recv takes.
  const int got = ::recv(Native(socket), buffer, static_cast<int>(size), 0);
  // As on POSIX, a closed stream and an error both give -1.
  return got > 0 ? got : -1;
}

bool SendAll(SocketId socket, const char* data, size_t size) {
  while (size > 0) {
    // Windows has no SIGPIPE, so no flag is needed to suppress it.
    const int sent = ::send(Native(socket), data, static_cast<int>(size), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void ShutdownSocket(SocketId socket) { ::shutdown(Native(socket), SD_BOTH); }

std::vector<bool> WaitReadable(const std::vector<SocketId>& sockets, int timeoutMs) {
  std::vector<WSAPOLLFD> fds;
  // POLLRDNORM is asked for; WSAPoll reports hang-up and error in revents without being asked.
  for (SocketId socket : sockets) fds.push_back({Native(socket), POLLRDNORM, 0});
  std::vector<bool> ready(sockets.size(), false);
  // A timeout of -1 waits without limit; a timeout or error leaves all flags false.
  if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs) <= 0) return ready;
  for (size_t i = 0; i < fds.size(); ++i) ready[i] = (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
  return ready;
}

}  // namespace Kestrilon::Testing
