/*
 * Implements the loopback test sockets with POSIX descriptors, stored as a SocketId. Each function
 * that makes a socket returns an empty TestSocket on failure. Because the failed object goes out
 * of scope, any half-made descriptor is closed.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/test_socket.h"

namespace Kestrilon::Testing {
namespace {
int Fd(SocketId socket) { return static_cast<int>(socket); }
}  // namespace

void CloseSocket(SocketId socket) { ::close(Fd(socket)); }

// Process-wide: a write to a peer that has gone returns an error instead of ending the process.
void PrepareSockets() { ::signal(SIGPIPE, SIG_IGN); }

TestSocket ListenOnLoopback(uint16_t& port, int backlog) {
  // SOCK_CLOEXEC keeps the descriptor out of child processes that tests start.
  TestSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // socket() returns -1, which is kNoSocket.
  if (Fd(socket.Get()) < 0) return {};
  int yes = 1;
  ::setsockopt(Fd(socket.Get()), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Port 0 in the zeroed address lets the kernel pick an ephemeral port, which getsockname reads
  // back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Fd(socket.Get()), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  if (::listen(Fd(socket.Get()), backlog) != 0) return {};
  socklen_t size = sizeof address;
  ::getsockname(Fd(socket.Get()), reinterpret_cast<sockaddr*>(&address), &size);
  // port is only written on success.
  port = ntohs(address.sin_port);
  return socket;
}

TestSocket AcceptConnection(SocketId listener) {
  const int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return {};
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return TestSocket(fd);
}

TestSocket ConnectTo(const std::string& host, uint16_t port) {
  // If socket() fails, connect on -1 fails too, and the result is empty.
  TestSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Only "localhost" is mapped; other names are not resolved, so inet_pton rejects them.
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  if (::inet_pton(AF_INET, numeric.c_str(), &address.sin_addr) != 1) return {};
  if (::connect(Fd(socket.Get()), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return socket;
}

TestSocket StartConnecting(const std::string& host, uint16_t port) {
  TestSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  if (::inet_pton(AF_INET, numeric.c_str(), &address.sin_addr) != 1) return {};
  ::connect(Fd(socket.Get()), reinterpret_cast<sockaddr*>(&address), sizeof address);
  return socket;
}

long ReceiveSome(SocketId socket, char* buffer, size_t size) {
  const ssize_t got = ::recv(Fd(socket), buffer, size, 0);
  // A closed stream (0) and an error (-1) both become -1; a size of 0 also gives -1.
  return got > 0 ? static_cast<long>(got) : -1;
}

bool SendAll(SocketId socket, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the buffer, so the loop goes on from where it stopped.
    const ssize_t sent = ::send(Fd(socket), data, size, MSG_NOSIGNAL);
    // A return of 0 counts as failure, so the loop cannot spin forever.
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void ShutdownSocket(SocketId socket) { ::shutdown(Fd(socket), SHUT_RDWR); }

std::vector<bool> WaitReadable(const std::vector<SocketId>& sockets, int timeoutMs) {
  std::vector<pollfd> fds;
  for (SocketId socket : sockets) fds.push_back({Fd(socket), POLLIN, 0});
  std::vector<bool> ready(sockets.size(), false);
  // A timeout (0) or an error leaves every flag false.
  if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return ready;
  // Hang-up and error count as readable, so the caller wakes and its next ReceiveSome returns -1.
  for (size_t i = 0; i < fds.size(); ++i) ready[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return ready;
}

}  // namespace Kestrilon::Testing
