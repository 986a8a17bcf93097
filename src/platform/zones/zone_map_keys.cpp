// The zone map as the browser keeps it in the registry: which zone an address belongs to, and the user's
// site-to-zone mappings. The image's security manager is this; on Windows the browser's own manager
// answers, and this writes a mapping only where that manager cannot (see security_manager_win.cpp).
//
// A site pattern "scheme://host" is kept as the browser keeps it: the host's registrable domain is a key
// under Domains (the last two labels, three for a country domain whose second label is short, such as
// "bank.com.cn"), the rest of the host a key below it ("per" for per.bank.example), and the zone is a
// REG_DWORD named by the scheme ("*" for any scheme the browser knows). A mapping covers its host and
// every host below it, except a key directly under Domains named with a whole host ("www.site.example"),
// which covers that host only; the most specific key that has a value for the scheme (or "*") decides.
// IPv4 patterns live under Ranges.
#include <algorithm>
#include <array>
#include <charconv>

#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/zones/zone_keys.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Platform {
namespace {

constexpr uint32_t kRead = KEY_READ | ZoneKeys::kBrowserView;
constexpr uint32_t kMaxDepth = 16;  // nesting of Domains keys followed when looking up

struct Site {
  std::u16string scheme;  // lower case; "*" for a pattern without one
  std::u16string host;    // lower case, no port, no user, no trailing dot
  bool hasAuthority = false;
  std::u16string rest;    // what follows the host (path, query)
};

bool IsSchemeChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
         c == u'-' || c == u'.';
}

// "scheme:" with a letter first and at least two characters (a drive letter is no scheme).
std::optional<size_t> SchemeLength(std::u16string_view text) {
  const size_t colon = text.find(u':');
  if (colon == std::u16string_view::npos || colon < 2) return std::nullopt;
  if (!((text[0] >= u'a' && text[0] <= u'z') || (text[0] >= u'A' && text[0] <= u'Z'))) return std::nullopt;
  if (!std::all_of(text.begin(), text.begin() + colon, IsSchemeChar)) return std::nullopt;
  return colon;
}

void SplitAuthority(std::u16string_view text, Site& site) {
  const size_t end = text.find_first_of(u"/\\?#");
  std::u16string_view authority = text.substr(0, end);
  site.rest = end == std::u16string_view::npos ? u"" : std::u16string(text.substr(end));
  if (const size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == u'[') {
    authority = authority.substr(0, authority.find(u']') + 1);  // an IPv6 literal keeps its colons
  } else if (const size_t colon = authority.find(u':'); colon != std::u16string_view::npos) {
    authority = authority.substr(0, colon);
  }
  while (!authority.empty() && authority.back() == u'.') authority.remove_suffix(1);
  site.host = AsciiLower(authority);
  site.hasAuthority = true;
}

// An address ("https://www.site.example/x") or, with patterns, "*://host" and a bare "*.site.example".
std::optional<Site> ParseSite(std::u16string_view text, bool pattern) {
  Site site;
  if (pattern && text.substr(0, 2) == u"*:") {
    // "*://host" and "*:host/path": the host for every scheme.
    site.scheme = u"*";
    SplitAuthority(text.substr(text.substr(0, 4) == u"*://" ? 4 : 2), site);
    return site;
  }
  const std::optional<size_t> schemeLength = SchemeLength(text);
  if (!schemeLength) {
    if (!pattern || text.empty()) return std::nullopt;
    site.scheme = u"*";
    SplitAuthority(text, site);
    return site;
  }
  site.scheme = AsciiLower(text.substr(0, *schemeLength));
  std::u16string_view rest = text.substr(*schemeLength + 1);
  if (rest.substr(0, 2) == u"//" || rest.substr(0, 2) == u"\\\\") {
    SplitAuthority(rest.substr(2), site);
  } else {
    site.rest = std::u16string(rest);
  }
  return site;
}

std::vector<std::u16string_view> Labels(std::u16string_view host) {
  std::vector<std::u16string_view> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find(u'.', start);
    labels.push_back(host.substr(start, dot - start));
    if (dot == std::u16string_view::npos) break;
    start = dot + 1;
  }
  return labels;
}

std::optional<std::array<uint32_t, 4>> ParseIpv4(std::u16string_view host) {
  const std::vector<std::u16string_view> labels = Labels(host);
  if (labels.size() != 4) return std::nullopt;
  std::array<uint32_t, 4> octets{};
  for (size_t i = 0; i < 4; ++i) {
    if (labels[i].empty() || labels[i].size() > 3) return std::nullopt;
    uint32_t value = 0;
    for (char16_t c : labels[i]) {
      if (c < u'0' || c > u'9') return std::nullopt;
      value = value * 10 + (c - u'0');
    }
    if (value > 255) return std::nullopt;
    octets[i] = value;
  }
  return octets;
}

// A ":Range" text: four parts, each a number, "a-b" or "*" (an IPv4 pattern as the browser stores it).
bool RangePartMatches(std::u16string_view part, uint32_t octet) {
  if (part == u"*") return true;
  std::string ascii = ToUtf8(part);
  const size_t dash = ascii.find('-');
  uint32_t low = 0, high = 0;
  auto parse = [](std::string_view text, uint32_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
  };
  if (dash == std::string::npos) {
    if (!parse(ascii, low)) return false;
    high = low;
  } else if (!parse(std::string_view(ascii).substr(0, dash), low) ||
             !parse(std::string_view(ascii).substr(dash + 1), high)) {
    return false;
  }
  return octet >= low && octet <= high;
}

bool RangeMatches(std::u16string_view range, const std::array<uint32_t, 4>& address) {
  const std::vector<std::u16string_view> parts = Labels(range);
  if (parts.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (!RangePartMatches(parts[i], address[i])) return false;
  return true;
}

// The browser's split of a host into its Domains key and the key below it.
std::pair<std::u16string, std::u16string> SplitDomain(std::u16string_view host) {
  const std::vector<std::u16string_view> labels = Labels(host);
  size_t domainLabels = 2;
  if (labels.size() >= 3 && labels.back().size() == 2 && labels[labels.size() - 2].size() <= 3) domainLabels = 3;
  if (labels.size() <= domainLabels) return {std::u16string(host), u""};
  size_t cut = 0;
  for (size_t i = 0; i < labels.size() - domainLabels; ++i) cut += labels[i].size() + 1;
  return {std::u16string(host.substr(cut)), std::u16string(host.substr(0, cut - 1))};
}

// How closely a key name covers a host (or the part of it below the parent key): 0 not at all, more is
// more specific.
size_t Covers(std::u16string_view name, std::u16string_view host, std::u16string_view& below) {
  const std::u16string folded = AsciiLower(name);
  if (folded == host) {
    below = {};
    return 3 * folded.size() + 3;
  }
  if (folded == u"*") {
    below = {};
    return host.empty() ? 0 : 1;
  }
  std::u16string_view suffix = folded;
  bool wildcard = false;
  if (suffix.substr(0, 2) == u"*.") {
    suffix.remove_prefix(2);
    wildcard = true;
  }
  if (host.size() > suffix.size() + 1 && host.substr(host.size() - suffix.size()) == suffix &&
      host[host.size() - suffix.size() - 1] == u'.') {
    // A wildcard key ends the walk; a plain one hands what is left of the host to its sub-keys.
    below = wildcard ? std::u16string_view{} : host.substr(0, host.size() - suffix.size() - 1);
    return 3 * folded.size() + (wildcard ? 1 : 2);
  }
  return 0;
}

// The schemes a "*" mapping stands for; a scheme the browser does not know is mapped only by name.
bool IsKnownScheme(std::u16string_view scheme) {
  static constexpr std::u16string_view kKnown[] = {u"http", u"https", u"ftp",  u"file",   u"gopher",
                                                   u"news", u"nntp",  u"wais", u"telnet", u"mailto"};
  return std::find(std::begin(kKnown), std::end(kKnown), scheme) != std::end(kKnown);
}

std::optional<uint32_t> SchemeValue(const RegistryKey& key, std::u16string_view scheme) {
  uint32_t zone = 0;
  if (key.GetDword(scheme, zone) == ERROR_SUCCESS) return zone;
  if ((scheme == u"*" || IsKnownScheme(scheme)) && key.GetDword(u"*", zone) == ERROR_SUCCESS) return zone;
  return std::nullopt;
}

// The zone the keys below `parent` give the host, the most specific first, then the parent's own value.
std::optional<uint32_t> LookUpDomains(const RegistryKey& parent, std::u16string_view host, std::u16string_view scheme,
                                      uint32_t depth) {
  if (!host.empty() && depth < kMaxDepth) {
    struct Candidate {
      size_t score;
      std::u16string name;
      std::u16string_view below;
    };
    std::vector<Candidate> candidates;
    std::u16string name;
    for (uint32_t index = 0; parent.EnumKey(index, name) == ERROR_SUCCESS; ++index) {
      std::u16string_view below;
      size_t score = Covers(name, host, below);
      // A key named with a whole host ("www.site.example" rather than "site.example" with "www" below
      // it) covers that host only, not the hosts below it.
      const bool wholeHost =
          depth == 0 && name.substr(0, 2) != u"*." && !SplitDomain(AsciiLower(name)).second.empty();
      if (score && wholeHost && !below.empty()) score = 0;
      if (score) candidates.push_back({score, name, below});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    for (const Candidate& candidate : candidates) {
      RegistryKey child;
      if (parent.OpenSubKey(candidate.name, kRead, child) != ERROR_SUCCESS) continue;
      if (auto zone = LookUpDomains(child, candidate.below, scheme, depth + 1)) return zone;
    }
  }
  if (depth == 0) return std::nullopt;  // the Domains key's own values are no mapping
  return SchemeValue(parent, scheme);
}

// A ZoneMap switch: the user's value, else the machine's.
std::optional<uint32_t> ReadZoneMapNumber(std::u16string_view name) {
  for (RegistryRoot root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    RegistryKey key;
    uint32_t value = 0;
    if (RegistryKey::Open(root, ZoneKeys::kZoneMap, kRead, key) == ERROR_SUCCESS && key.GetDword(name, value) == ERROR_SUCCESS)
      return value;
  }
  return std::nullopt;
}

// While the enhanced security configuration is on, the browser maps sites through EscDomains.
std::u16string_view DomainsKeyName() { return ReadZoneMapNumber(u"IEHarden").value_or(0) != 0 ? u"EscDomains" : u"Domains"; }

std::u16string ZoneMapKey(std::u16string_view sub) {
  std::u16string path(ZoneKeys::kZoneMap);
  path += u'\\';
  path += sub;
  return path;
}

std::optional<uint32_t> LookUpMappings(RegistryRoot root, const Site& site) {
  if (auto address = ParseIpv4(site.host)) {
    RegistryKey ranges;
    if (RegistryKey::Open(root, ZoneMapKey(u"Ranges"), kRead, ranges) != ERROR_SUCCESS) return std::nullopt;
    std::u16string name;
    for (uint32_t index = 0; ranges.EnumKey(index, name) == ERROR_SUCCESS; ++index) {
      RegistryKey range;
      std::u16string text;
      if (ranges.OpenSubKey(name, kRead, range) != ERROR_SUCCESS || range.GetString(u":Range", text) != ERROR_SUCCESS)
        continue;
      if (!RangeMatches(text, *address)) continue;
      if (auto zone = SchemeValue(range, site.scheme)) return zone;
    }
    return std::nullopt;
  }
  RegistryKey domains;
  if (RegistryKey::Open(root, ZoneMapKey(DomainsKeyName()), kRead, domains) != ERROR_SUCCESS) return std::nullopt;
  return LookUpDomains(domains, site.host, site.scheme, 0);
}

std::optional<uint32_t> ProtocolDefault(std::u16string_view scheme) {
  for (RegistryRoot root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    RegistryKey defaults;
    uint32_t zone = 0;
    if (RegistryKey::Open(root, ZoneMapKey(u"ProtocolDefaults"), kRead, defaults) == ERROR_SUCCESS &&
        defaults.GetDword(scheme, zone) == ERROR_SUCCESS)
      return zone;
  }
  return std::nullopt;
}

// The key a pattern is stored under, below the user's ZoneMap.
std::optional<std::u16string> MappingKeyPath(const Site& site) {
  if (ParseIpv4(site.host)) return std::nullopt;  // ranges are found by their ":Range" value instead
  auto [domain, sub] = SplitDomain(site.host);
  std::u16string path = ZoneMapKey(DomainsKeyName()) + u"\\" + domain;
  if (!sub.empty()) path += u"\\" + sub;
  return path;
}

bool IsValidHostPattern(std::u16string_view host) {
  if (host.empty() || host.size() > 255) return false;
  if (host.find_first_of(u" \\/\t") != std::u16string_view::npos) return false;
  // A wildcard only as a whole first label ("*.site.example") or alone in an IPv4 part.
  for (size_t i = host.find(u'*'); i != std::u16string_view::npos; i = host.find(u'*', i + 1)) {
    const bool labelStart = i == 0 || host[i - 1] == u'.';
    const bool labelEnd = i + 1 == host.size() || host[i + 1] == u'.';
    if (!labelStart || !labelEnd) return false;
  }
  for (std::u16string_view label : Labels(host))
    if (label.empty()) return false;
  return true;
}

// The user's Ranges key holding this ":Range" text; created under the next free name when asked.
int32_t OpenRangeKey(std::u16string_view rangeText, bool create, RegistryKey& key) {
  RegistryKey ranges;
  const uint32_t access = KEY_READ | KEY_WRITE;
  int32_t error = create ? RegistryKey::Create(HKEY_CURRENT_USER, ZoneMapKey(u"Ranges"), access, ranges)
                         : RegistryKey::Open(HKEY_CURRENT_USER, ZoneMapKey(u"Ranges"), access, ranges);
  if (error != ERROR_SUCCESS) return error;
  std::u16string name;
  for (uint32_t index = 0; ranges.EnumKey(index, name) == ERROR_SUCCESS; ++index) {
    RegistryKey range;
    std::u16string text;
    if (ranges.OpenSubKey(name, access, range) == ERROR_SUCCESS && range.GetString(u":Range", text) == ERROR_SUCCESS &&
        EqualsIgnoreCase(text, rangeText)) {
      key = std::move(range);
      return ERROR_SUCCESS;
    }
  }
  if (!create) return ERROR_FILE_NOT_FOUND;
  for (uint32_t number = 1;; ++number) {
    std::u16string candidate = u"Range" + ToUtf16(std::to_string(number));
    RegistryKey existing;
    if (ranges.OpenSubKey(candidate, KEY_READ, existing) == ERROR_FILE_NOT_FOUND) {
      error = ranges.CreateSubKey(candidate, access, key);
      return error != ERROR_SUCCESS ? error : key.SetString(u":Range", rangeText);
    }
  }
}

// Removes keys left without values or sub-keys, from `path` up to (not including) the ZoneMap's
// Domains, EscDomains or Ranges key.
void RemoveEmptyKeys(std::u16string path) {
  const std::u16string stop = ZoneMapKey(u"");
  while (path.size() > stop.size()) {
    const size_t slash = path.rfind(u'\\');
    if (slash == std::u16string::npos || slash < stop.size()) return;  // the Domains key itself stays
    RegistryKey key;
    uint32_t subKeys = 0, values = 0;
    if (RegistryKey::Open(HKEY_CURRENT_USER, path, KEY_READ, key) != ERROR_SUCCESS) return;
    if (key.QueryInfo(&subKeys, &values) != ERROR_SUCCESS || subKeys != 0 || values != 0) return;
    key.Close();
    RegistryKey parent;
    if (RegistryKey::Open(HKEY_CURRENT_USER, path.substr(0, slash), KEY_READ | KEY_WRITE, parent) != ERROR_SUCCESS)
      return;
    if (parent.DeleteSubKey(path.substr(slash + 1)) != ERROR_SUCCESS) return;
    path.resize(slash);
  }
}

// "C:", "c:/..." or "C:\...".
bool StartsWithDrive(std::u16string_view path) {
  if (path.size() < 2 || path[1] != u':') return false;
  const bool letter = (path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z');
  return letter && (path.size() == 2 || path[2] == u'/' || path[2] == u'\\');
}

// The zone of a file: address from what follows "file:". A drive ("file:///C:/x", "file://c:\x",
// "file:c:/x") or "localhost" is this computer; "file://server/share" a machine of the local network; a
// relative name or one whose drive or server is escaped ("file:x.htm", "file://%63:/x") is no file the
// browser can place, and falls in the Internet zone.
uint32_t FileZone(std::u16string_view rest) {
  const auto isSlash = [](char16_t c) { return c == u'/' || c == u'\\'; };
  if (StartsWithDrive(rest)) return URLZONE_LOCAL_MACHINE;
  if (rest.size() < 2 || !isSlash(rest[0]) || !isSlash(rest[1])) return URLZONE_INTERNET;
  rest.remove_prefix(2);
  if (StartsWithDrive(rest)) return URLZONE_LOCAL_MACHINE;
  if (!rest.empty() && isSlash(rest[0])) {
    rest.remove_prefix(1);
    return rest.empty() || rest[0] != u'%' ? URLZONE_LOCAL_MACHINE : URLZONE_INTERNET;
  }
  const std::u16string_view host = rest.substr(0, std::min(rest.size(), rest.find_first_of(u"/\\")));
  if (host.empty() || host.find(u'%') != std::u16string_view::npos) return URLZONE_INTERNET;
  return EqualsIgnoreCase(host, u"localhost") ? URLZONE_LOCAL_MACHINE : URLZONE_INTRANET;
}

}  // namespace

HRESULT ZoneKeys::MapUrlToZoneInKeys(std::u16string_view url, uint32_t& zone) {
  std::optional<Site> site = ParseSite(url, false);
  if (!site) {
    // A drive path is a local file; anything else without a scheme is no address.
    if (url.size() >= 3 && url[1] == u':' && (url[2] == u'\\' || url[2] == u'/')) {
      zone = URLZONE_LOCAL_MACHINE;
      return S_OK;
    }
    return E_INVALIDARG;
  }
  if (site->scheme == u"file") {
    zone = FileZone(url.substr(5));
    return S_OK;
  }
  if (site->scheme == u"res") {  // a resource of a program on this computer
    zone = URLZONE_LOCAL_MACHINE;
    return S_OK;
  }
  if (site->hasAuthority && !site->host.empty()) {
    // The user's mappings come before the machine's.
    for (RegistryRoot root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      if (auto mapped = LookUpMappings(root, *site)) {
        zone = *mapped;
        return S_OK;
      }
    }
    // A host name without a dot is a machine of the local network.
    if (site->host.find(u'.') == std::u16string::npos && site->host.front() != u'[' &&
        ReadZoneMapNumber(u"IntranetName").value_or(1) != 0) {
      zone = URLZONE_INTRANET;
      return S_OK;
    }
  }
  zone = ProtocolDefault(site->scheme).value_or(URLZONE_INTERNET);
  return S_OK;
}

HRESULT ZoneKeys::SetZoneMappingInKeys(uint32_t zone, std::u16string_view pattern, uint32_t flags) {
  if (flags != SZM_CREATE && flags != SZM_DELETE) return E_INVALIDARG;
  if (zone > URLZONE_UNTRUSTED) return E_INVALIDARG;
  std::optional<Site> site = ParseSite(pattern, true);
  if (!site || !site->hasAuthority || !IsValidHostPattern(site->host)) return E_INVALIDARG;
  // A site, not a page; only a pattern for every scheme ("*:host/path") may name a page, and maps its host.
  if (!site->rest.empty() && site->rest != u"/" && pattern.substr(0, 2) != u"*:") return E_INVALIDARG;
  if (site->scheme == u"file") return E_INVALIDARG;

  const bool isRange = Labels(site->host).size() == 4 &&
                       std::all_of(site->host.begin(), site->host.end(), [](char16_t c) {
                         return (c >= u'0' && c <= u'9') || c == u'.' || c == u'*' || c == u'-';
                       });
  // The existing mapping first: a pattern mapped elsewhere is refused before anything is written.
  RegistryKey key;
  const std::u16string path = isRange ? std::u16string() : *MappingKeyPath(*site);
  int32_t error = isRange ? OpenRangeKey(site->host, false, key)
                          : RegistryKey::Open(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE, key);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return HResultFromWin32(error);
  uint32_t existing = 0;
  const bool mapped = key.IsOpen() && key.GetDword(site->scheme, existing) == ERROR_SUCCESS;

  if (flags == SZM_DELETE) {
    if (!mapped || existing != zone) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
    error = key.DeleteValue(site->scheme);
    key.Close();
    if (error == ERROR_SUCCESS && !path.empty()) RemoveEmptyKeys(path);
    return HResultFromWin32(error);
  }
  if (mapped) return existing == zone ? S_OK : kMappedToAnotherZone;
  ZONEATTRIBUTES attributes;
  attributes.dwFlags = ZAFLAGS_NO_CACHE;
  HRESULT hr = GetZoneAttributes(zone, attributes);
  if (Failed(hr)) return hr;
  if ((attributes.dwFlags & ZAFLAGS_REQUIRE_VERIFICATION) && site->scheme != u"https") return kNeedsHttps;
  if (!key.IsOpen()) {
    error = isRange ? OpenRangeKey(site->host, true, key)
                    : RegistryKey::Create(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE, key);
    if (error != ERROR_SUCCESS) return HResultFromWin32(error);
  }
  return HResultFromWin32(key.SetDword(site->scheme, zone));
}

}  // namespace Kestrilon::Platform
