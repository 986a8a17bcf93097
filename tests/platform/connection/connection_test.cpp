// The connected state and reachability of sites, on the machine's real network.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>

#include "platform/connection/connection.h"

namespace Kestrilon::Platform {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket socket) { ::closesocket(socket); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket socket) { ::close(socket); }
#endif

// A loopback port with a listener, or (closed) one that refuses.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listen) {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (listen) {
      EXPECT_EQ(::listen(socket_, 4), 0);
    } else {
      CloseSocket(socket_);  // nothing listens there any more
      socket_ = kNoSocket;
    }
  }
  ~LoopbackPort() {
    if (socket_ != kNoSocket) CloseSocket(socket_);
#ifdef _WIN32
    ::WSACleanup();
#endif
  }
  std::string Port() const { return std::to_string(port_); }

 private:
  Socket socket_ = kNoSocket;
  uint16_t port_ = 0;
};

TEST(ConnectTarget, HostAndPortWithTheSchemesDefaults) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"https://ebank.example.test/login?x=1", true, "ebank.example.test", 443},
      {"http://ebank.example.test", true, "ebank.example.test", 80},
      {"HTTP://ebank.example.test:8080/", true, "ebank.example.test", 8080},
      {"ftp://files.example.test/a", true, "files.example.test", 21},
      {"https://user:secret@ebank.example.test:444#top", true, "ebank.example.test", 444},
      {"https://[::1]:8443/", true, "::1", 8443},
      {"https://[::1]/", true, "::1", 443},
      {"gopher://old.example.test:70/", true, "old.example.test", 70},
      {"gopher://old.example.test/", false, "", 0},  // no default port known
      {"ebank.example.test", false, "", 0},
      {"https:///path", false, "", 0},
      {"https://host:0/", false, "", 0},
      {"https://host:65536/", false, "", 0},
      {"https://host:8x/", false, "", 0},
      {"https://[::1/", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    uint16_t port = 0;
    EXPECT_EQ(ConnectTarget(c.url, host, port), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.url;
      EXPECT_EQ(port, c.port) << c.url;
    }
  }
}

TEST(InternetCheckConnection, ConnectsForRealAndFailsOnAClosedPort) {
  LoopbackPort open(true), closed(false);
  EXPECT_TRUE(InternetCheckConnection("http://127.0.0.1:" + open.Port() + "/", std::chrono::seconds(5)));
  EXPECT_TRUE(InternetCheckConnection("https://localhost:" + open.Port(), std::chrono::seconds(5)));
  EXPECT_FALSE(InternetCheckConnection("http://127.0.0.1:" + closed.Port() + "/", std::chrono::seconds(5)));
  EXPECT_FALSE(InternetCheckConnection("http://name.invalid:" + open.Port() + "/", std::chrono::seconds(5)));
  EXPECT_FALSE(InternetCheckConnection("not a url", std::chrono::seconds(5)));
}

TEST(LocalAddress, IsTheLoopbackAddressOrOneOutsideLoopback) {
  const std::string address = LocalIPv4Address();
  unsigned a = 0, b = 0, c = 0, d = 0;
  char rest = 0;
  ASSERT_EQ(std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest), 4) << address;
  EXPECT_TRUE(a <= 255 && b <= 255 && c <= 255 && d <= 255) << address;
  EXPECT_TRUE(address == "127.0.0.1" || a != 127) << address;
}

}  // namespace
}  // namespace Kestrilon::Platform
