// The connected state and reachability of sites, on the machine's real network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/connection/connection.h"
#include "platform/registry/registry.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

// A loopback port with a listener, or (closed) one that refuses.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listen) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (listen) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    } else {
      ::close(fd_);  // nothing listens there any more
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string Port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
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

// The first interface that is up and running, loopback excepted; empty when there is none.
std::string AnActiveInterface() {
  ifaddrs* list = nullptr;
  std::string name;
  if (getifaddrs(&list) != 0) return name;
  for (ifaddrs* e = list; e && name.empty(); e = e->ifa_next)
    if ((e->ifa_flags & IFF_UP) && (e->ifa_flags & IFF_RUNNING) && !(e->ifa_flags & IFF_LOOPBACK)) name = e->ifa_name;
  freeifaddrs(list);
  return name;
}

TEST(ConnectedState, NeedsARouteOnAnActiveInterface) {
  const std::string active = AnActiveInterface();
  if (active.empty()) GTEST_SKIP() << "this machine has no active network interface besides loopback";
  Testing::TempDir proc("kestrilon-procnet");
  auto write = [&](const std::string& route, const std::string& ipv6) {
    std::ofstream(proc.Path() / "route") << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n" << route;
    std::ofstream(proc.Path() / "ipv6_route") << ipv6;
  };
  write("", "");
  EXPECT_FALSE(HasRoutedInterface(proc.Path()));
  write("lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\n", "");  // loopback does not count
  EXPECT_FALSE(HasRoutedInterface(proc.Path()));
  write(active + "\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\n", "");  // a route that is not up
  EXPECT_FALSE(HasRoutedInterface(proc.Path()));
  write(active + "\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\n", "");
  EXPECT_TRUE(HasRoutedInterface(proc.Path()));
  const std::string linkLocal = "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
                                "00000000000000000000000000000000 00000100 00000001 00000000 00000001 " + active + "\n";
  write("", linkLocal);
  EXPECT_FALSE(HasRoutedInterface(proc.Path()));
  const std::string global = "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 "
                             "00000000000000000000000000000000 00000100 00000001 00000000 00000001 " + active + "\n";
  write("", global);
  EXPECT_TRUE(HasRoutedInterface(proc.Path()));
}

TEST(ConnectedState, FalseInANetworkNamespaceOfItsOwn) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    ::_exit(HasRoutedInterface() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "cannot create a network namespace here (unshare -n needs root or user namespaces)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a namespace with only loopback reported a connection";
}

TEST(ConnectedState, TheImageMayOverrideIt) {
  Testing::TempMachine machine;
  EXPECT_EQ(InternetGetConnectedState(), HasRoutedInterface());
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\KestrilonImage\\Network", KEY_ALL_ACCESS, key), 0);
  ASSERT_EQ(key.SetDword(u"Connected", 0), 0);
  EXPECT_FALSE(InternetGetConnectedState());
  ASSERT_EQ(key.SetDword(u"Connected", 1), 0);
  EXPECT_TRUE(InternetGetConnectedState());
}

}  // namespace
}  // namespace Kestrilon::Platform
