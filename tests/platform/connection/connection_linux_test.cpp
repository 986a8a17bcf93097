// The connected state on Linux: interfaces and routes from the kernel, and the image's override.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/connection/connection.h"
#include "platform/registry/registry.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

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
