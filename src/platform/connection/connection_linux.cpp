// Interfaces and routes from the kernel; reachability by a real, non-blocking TCP connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "platform/connection/connection.h"
#include "platform/fd/fd.h"
#include "platform/registry/registry.h"

namespace Kestrilon::Platform {
namespace {

// Both the key and its "Connected" value must be readable for the override to apply.
constexpr std::u16string_view kNetworkKey = u"SYSTEM\\KestrilonImage\\Network";

// The names of the interfaces that are up and running, loopback excepted.
std::set<std::string> ActiveInterfaces() {
  std::set<std::string> names;
  ifaddrs* list = nullptr;
  // When the list cannot be had, the set stays empty and the machine reads as unconnected.
  if (getifaddrs(&list) != 0) return names;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    // getifaddrs yields one entry per address of an interface, so the set keeps each name once.
    if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)) names.insert(entry->ifa_name);
  }
  freeifaddrs(list);
  return names;
}

// /proc/net/route: "Iface Destination Gateway Flags ...", one route per line after the heading.
bool HasIPv4Route(const std::filesystem::path& file, const std::set<std::string>& interfaces) {
  std::ifstream in(file);
  std::string line;
  // This skips the heading; a file that cannot be opened yields no lines and so no route.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway;
    unsigned flags = 0;
    // Only the name and the hexadecimal flags decide; bit 0x1 marks a route that is up, and only a
    // route on an active interface counts.
    if (fields >> name >> destination >> gateway >> std::hex >> flags && (flags & 0x1) && interfaces.count(name))
      return true;
  }
  return false;
}

// /proc/net/ipv6_route: destination, prefix length, ..., flags, interface. The link-local and multicast
// routes every interface gets by itself do not make a connection.
bool HasIPv6Route(const std::filesystem::path& file, const std::set<std::string>& interfaces) {
  // Unlike the IPv4 table, this file has no heading, so every line is read.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string destination, skip, flags, name;
    // The seven skipped fields lie between the destination and the flags; a line with fewer fields
    // is ignored.
    if (!(fields >> destination >> skip >> skip >> skip >> skip >> skip >> skip >> skip >> flags >> name)) continue;
    if (!interfaces.count(name)) continue;
    // Destinations are 32 hex digits without colons, so these prefix tests catch fe80::/16
    // link-local and ff00::/8 multicast routes.
    if (destination.rfind("fe80", 0) == 0 || destination.rfind("ff", 0) == 0) continue;
    if (std::stoul(flags, nullptr, 16) & 0x1) return true;
  }
  return false;
}

// Connects without blocking and waits for the socket to become writable until the deadline; only
// an interrupted poll repeats the wait, with the remaining time recomputed.
bool ConnectWithin(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
  UniqueFd socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (socket.Get() < 0) return false;
  if (::connect(socket.Get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{socket.Get(), POLLOUT, 0};
    // The wait is bounded so that it fits poll's int timeout.
    int ready = ::poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    // Writability only says the attempt ended; SO_ERROR tells a made connection from a refused
    // one.
    return ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
}

}  // namespace

std::string LocalIPv4Address() {
  std::string address = "127.0.0.1";
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
      if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
      const in_addr ip = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr;
      if ((ntohl(ip.s_addr) >> 24) == 127) continue;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &ip, text, sizeof text);
      address = text;
      break;
    }
    freeifaddrs(interfaces);
  }
  return address;
}

bool HasRoutedInterface(const std::filesystem::path& procNet) {
  const std::set<std::string> interfaces = ActiveInterfaces();
  // With no active interface, neither route file is read.
  if (interfaces.empty()) return false;
  // The IPv6 table is read only when no IPv4 route qualifies.
  return HasIPv4Route(procNet / "route", interfaces) || HasIPv6Route(procNet / "ipv6_route", interfaces);
}

bool InternetGetConnectedState() {
  RegistryKey key;
  uint32_t connected = 0;
  // A stored 0 reads as disconnected even when routes exist; without the key or value, the
  // kernel's routes decide.
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, kNetworkKey, KEY_READ, key) == ERROR_SUCCESS &&
      key.GetDword(u"Connected", connected) == ERROR_SUCCESS)
    return connected != 0;
  return HasRoutedInterface();
}

bool InternetCheckConnection(std::string_view url, std::chrono::milliseconds limit) {
  std::string host;
  uint16_t port = 0;
  if (!ConnectTarget(url, host, port)) return false;
  // The deadline starts before resolution, so time spent in getaddrinfo counts against the limit,
  // though the lookup itself is not cut short.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The port goes in as the service text, so every address returned already carries it; AF_UNSPEC
  // lets IPv4 and IPv6 both come back.
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
  // Addresses are tried in the resolver's order against one shared deadline, so a slow first
  // address can use up the whole limit.
  for (addrinfo* entry = found; entry; entry = entry->ai_next)
    if (ConnectWithin(*entry, deadline)) return true;
  return false;
}

}  // namespace Kestrilon::Platform
