// WinINet's connected state, the adapters' addresses, and reachability by a real, non-blocking TCP
// connection through the sockets library (WinINet's own check has no time limit).
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/connection/connection.h"
#include "platform/text/text.h"
#include "platform/winsock_api.h"

#include <iphlpapi.h>
#include <wininet.h>
// WinINet's A/W macro of this name would rename our function of the same name.
#undef InternetCheckConnection

namespace Kestrilon::Platform {
namespace {

struct AddrInfoDeleter {
  void operator()(ADDRINFOW* list) const { ::FreeAddrInfoW(list); }
};

bool ConnectWithin(const ADDRINFOW& address, std::chrono::steady_clock::time_point deadline) {
  UniqueSocket socket(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
  if (!socket.IsValid()) return false;
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket.Get(), FIONBIO, &nonBlocking) != 0) return false;
  if (::connect(socket.Get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return true;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  // A refused connection shows in the exception set; a made one in the write set.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket.Get(), &writable);
  FD_SET(socket.Get(), &failed);
  const long long milliseconds = std::min<long long>(left.count(), 60'000);
  timeval wait{static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000 * 1000)};
  if (::select(0, nullptr, &writable, &failed, &wait) <= 0) return false;
  if (FD_ISSET(socket.Get(), &failed) || !FD_ISSET(socket.Get(), &writable)) return false;
  int error = 0;
  int size = sizeof error;
  return ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
}

}  // namespace

bool InternetGetConnectedState() {
  DWORD flags = 0;
  return ::InternetGetConnectedState(&flags, 0) != FALSE;
}

std::string LocalIPv4Address() {
  std::string address = "127.0.0.1";
  const ULONG options = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.assign(size, 0);  // on overflow `size` says what is needed now
    result = ::GetAdaptersAddresses(AF_INET, options, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != ERROR_SUCCESS) return address;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const sockaddr* socketAddress = unicast->Address.lpSockaddr;
      if (!socketAddress || socketAddress->sa_family != AF_INET) continue;
      const in_addr ip = reinterpret_cast<const sockaddr_in*>(socketAddress)->sin_addr;
      if ((ntohl(ip.s_addr) >> 24) == 127) continue;
      return DottedQuad(ip);
    }
  }
  return address;
}

bool InternetCheckConnection(std::string_view url, std::chrono::milliseconds limit) {
  std::string host;
  uint16_t port = 0;
  if (!ConnectTarget(url, host, port)) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  EnsureWinsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  // The host is UTF-8 here: the wide resolver takes an internationalised name as it is written, where
  // the ANSI one would read its bytes in the ANSI code page.
  const std::wstring wideHost = ToWide(ToUtf16(host));
  if (::GetAddrInfoW(wideHost.c_str(), std::to_wstring(port).c_str(), &hints, &found) != 0) return false;
  std::unique_ptr<ADDRINFOW, AddrInfoDeleter> owner(found);
  for (const ADDRINFOW* entry = found; entry; entry = entry->ai_next)
    if (ConnectWithin(*entry, deadline)) return true;
  return false;
}

}  // namespace Kestrilon::Platform
