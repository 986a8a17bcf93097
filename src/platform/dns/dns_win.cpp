// The machine's resolver on Windows: getaddrinfo and getnameinfo of the sockets library, and DnsQuery_W
// for the direct query of type A.
#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "platform/dns/dns.h"
#include "platform/text/text.h"
#include "platform/winsock_api.h"

#include <windns.h>

namespace Kestrilon::Platform {
namespace {

void AddOnce(std::vector<std::string>& list, std::string address) {
  if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(std::move(address));
}

bool HasLetter(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}

struct AddrInfoDeleter {
  void operator()(ADDRINFOW* list) const { ::FreeAddrInfoW(list); }
};
using AddrInfoList = std::unique_ptr<ADDRINFOW, AddrInfoDeleter>;

// The IPv4 entries getaddrinfo gives a host name (names are UTF-16 at the API, UTF-8 here).
AddrInfoList LookUpIPv4(std::string_view name) {
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  ADDRINFOW* found = nullptr;
  const std::wstring wide = ToWide(ToUtf16(name));
  if (::GetAddrInfoW(wide.c_str(), nullptr, &hints, &found) != 0) return nullptr;
  return AddrInfoList(found);
}

std::vector<std::string> LookUpName(std::string_view name) {
  std::vector<std::string> addresses;
  AddrInfoList found = LookUpIPv4(name);
  for (const ADDRINFOW* entry = found.get(); entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    AddOnce(addresses, DottedQuad(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr));
  }
  return addresses;
}

// inet_addr's reading of a dotted address ("10.1" and the other short forms included), without
// mistaking 255.255.255.255 for its failure value.
bool ParseDottedQuad(const std::string& text, in_addr& address) {
  if (text.empty()) return false;
  const unsigned long value = ::inet_addr(text.c_str());
  if (value == INADDR_NONE && text != "255.255.255.255") return false;
  address.s_addr = value;
  return true;
}

// A dotted address counts as found when the reverse lookup knows a name for it; the answer is the
// address itself.
std::vector<std::string> LookUpAddress(const std::string& text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (!ParseDottedQuad(text, address.sin_addr)) return {};
  wchar_t host[NI_MAXHOST];
  if (::GetNameInfoW(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, NI_MAXHOST, nullptr, 0,
                     NI_NAMEREQD) != 0)
    return {};
  return {DottedQuad(address.sin_addr)};
}

struct RecordListDeleter {
  void operator()(DNS_RECORDW* records) const {
    ::DnsRecordListFree(reinterpret_cast<PDNS_RECORD>(records), DnsFreeRecordList);
  }
};

// One query of type A through the system's DNS client; the address of the answer's first A record.
std::vector<std::string> QueryA(std::string_view name) {
  const std::wstring wide = ToWide(ToUtf16(name));
  PDNS_RECORD answer = nullptr;
  if (::DnsQuery_W(wide.c_str(), DNS_TYPE_A, DNS_QUERY_STANDARD, nullptr, &answer, nullptr) != 0 || !answer)
    return {};
  std::unique_ptr<DNS_RECORDW, RecordListDeleter> owner(reinterpret_cast<DNS_RECORDW*>(answer));
  for (const DNS_RECORDW* record = owner.get(); record; record = record->pNext) {
    if (record->wType != DNS_TYPE_A || record->Flags.S.Section != DnsSectionAnswer) continue;
    in_addr address;
    address.s_addr = record->Data.A.IpAddress;
    return {DottedQuad(address)};
  }
  return {};
}

}  // namespace

std::vector<std::string> ResolveIPv4Addresses(std::string_view name) {
  const std::string text(name);
  if (text.empty() || text.find('\0') != std::string::npos) return {};
  EnsureWinsock();
  std::vector<std::string> addresses = HasLetter(text) ? LookUpName(text) : LookUpAddress(text);
  if (!addresses.empty()) return addresses;
  return QueryA(text);
}

std::optional<std::string> LookUpFirstIPv4Address(std::string_view host) {
  if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
  EnsureWinsock();
  AddrInfoList found = LookUpIPv4(host);
  if (!found) return std::nullopt;
  return DottedQuad(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr);
}

}  // namespace Kestrilon::Platform
