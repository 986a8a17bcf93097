// "dns": a bank host name (or a dotted IPv4 address) must resolve only to the addresses the bank lists.
// Reads the entry's text and its ip attribute (accepted addresses separated by '|'). While the browser
// uses a proxy the local answer says nothing about what it reaches: the check answers -1. No repair.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/item_classes.h"
#include "platform/dns/dns.h"
#include "platform/seccenter/seccenter.h"

namespace Kestrilon::Assistant {
namespace {

struct DnsEntry {
  std::string name;
  std::vector<std::string> accepted;
};

// "a|b" gives a and b; "a||b" an empty piece between; a final '|' adds nothing.
std::vector<std::string> SplitAccepted(const std::string& list) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < list.size()) {
    size_t bar = list.find('|', start);
    if (bar == std::string::npos) bar = list.size();
    pieces.push_back(list.substr(start, bar - start));
    start = bar + 1;
  }
  return pieces;
}

DnsEntry Parse(const ConfigEntry& entry) { return {entry.text, SplitAccepted(entry.Attribute("ip"))}; }

class CheckFixDns final : public ICheckFix {
 public:
  int32_t CheckEntry(const ConfigEntry& entry) override {
    if (Platform::IsProxyEnabled()) return kNotSupported;
    const DnsEntry parsed = Parse(entry);
    const std::vector<std::string> resolved = Platform::ResolveIPv4Addresses(parsed.name);
    if (resolved.empty()) return kFail;
    for (const std::string& address : resolved)
      if (std::find(parsed.accepted.begin(), parsed.accepted.end(), address) == parsed.accepted.end()) return kFail;
    return kPass;
  }

  // The addresses the name resolves to, against those the bank lists.
  Finding DescribeEntry(const ConfigEntry& entry) override {
    const DnsEntry parsed = Parse(entry);
    Finding finding{"", entry.Attribute("ip")};
    if (Platform::IsProxyEnabled()) {
      finding.found = "the browser uses a proxy: not resolved locally";
      return finding;
    }
    for (const std::string& address : Platform::ResolveIPv4Addresses(parsed.name))
      finding.found += (finding.found.empty() ? "" : "|") + address;
    if (finding.found.empty()) finding.found = "no address";
    return finding;
  }

  int32_t FixEntry(const ConfigEntry&) override { return kNotSupported; }
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixDns() { return std::make_unique<CheckFixDns>(); }

}  // namespace Kestrilon::Assistant
