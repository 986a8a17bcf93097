// The real resolver: getaddrinfo, getnameinfo and res_nquery, with an optional nameserver of our choice.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/dns/dns.h"

namespace Kestrilon::Platform {
namespace {

// $KESTRILON_DNS_SERVER as a socket address, when set and valid.
std::optional<sockaddr_in> ChosenNameserver() {
  const char* text = std::getenv("KESTRILON_DNS_SERVER");
  if (!text || !*text) return std::nullopt;
  std::string value(text);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  size_t colon = value.rfind(':');
  if (colon != std::string::npos) {
    int port = std::atoi(value.c_str() + colon + 1);
    if (port <= 0 || port > 65535) return std::nullopt;
    address.sin_port = htons(static_cast<uint16_t>(port));
    value.resize(colon);
  }
  if (inet_pton(AF_INET, value.c_str(), &address.sin_addr) != 1) return std::nullopt;
  return address;
}

// Points a resolver state at the chosen nameserver. The thread's own state (_res) is what getaddrinfo
// and getnameinfo consult, so lookups of this thread ask it too.
void UseNameserver(res_state state, const sockaddr_in& address) {
  state->nscount = 1;
  state->nsaddr_list[0] = address;
  state->retrans = 1;  // a test responder answers at once or not at all
  state->retry = 2;
}

// Prepares the calling thread's resolver: re-read the configuration, then apply the chosen nameserver.
void PrepareThreadResolver() {
  res_init();
  if (std::optional<sockaddr_in> server = ChosenNameserver()) UseNameserver(&_res, *server);
}

std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void AddOnce(std::vector<std::string>& list, std::string address) {
  if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(std::move(address));
}

bool HasLetter(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

std::vector<std::string> LookUpName(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return addresses;
  std::unique_ptr<addrinfo, AddrInfoDeleter> owner(found);
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    AddOnce(addresses, Dotted(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr));
  }
  return addresses;
}

// A dotted address counts as found when the reverse lookup knows a name for it; the answer is the
// address itself.
std::vector<std::string> LookUpAddress(const std::string& text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // inet_aton reads the same forms inet_addr does ("10.1" included), without mistaking 255.255.255.255 for
  // its failure value.
  if (inet_aton(text.c_str(), &address.sin_addr) == 0) return {};
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return {};
  return {Dotted(address.sin_addr)};
}

// One query of type A; the address of the answer's first A record.
std::vector<std::string> QueryA(const std::string& name) {
  struct __res_state state {};
  if (res_ninit(&state) != 0) return {};
  if (std::optional<sockaddr_in> server = ChosenNameserver()) UseNameserver(&state, *server);
  unsigned char answer[NS_PACKETSZ * 4];
  const int length = res_nquery(&state, name.c_str(), ns_c_in, ns_t_a, answer, sizeof answer);
  res_nclose(&state);
  if (length < 0) return {};
  ns_msg message;
  if (ns_initparse(answer, length, &message) != 0) return {};
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) return {};
    if (ns_rr_type(record) != ns_t_a || ns_rr_rdlen(record) != 4) continue;
    in_addr address;
    std::copy_n(ns_rr_rdata(record), 4, reinterpret_cast<unsigned char*>(&address));
    return {Dotted(address)};
  }
  return {};
}

}  // namespace

std::vector<std::string> ResolveIPv4Addresses(std::string_view name) {
  const std::string text(name);
  if (text.empty() || text.find('\0') != std::string::npos) return {};
  PrepareThreadResolver();
  std::vector<std::string> addresses = HasLetter(text) ? LookUpName(text) : LookUpAddress(text);
  if (!addresses.empty()) return addresses;
  return QueryA(text);
}

std::optional<std::string> LookUpFirstIPv4Address(std::string_view host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

}  // namespace Kestrilon::Platform
