#include "net/proxy_settings.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/text/text.h"

namespace Kestrilon::Network {
namespace {

// Items are trimmed and empty ones dropped; the loop runs through text.size() so the part after
// the last ';' counts, e.g. "a; ;b;" gives {"a","b"}.
std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(";", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = Platform::TrimWhitespace(text.substr(start, end - start));
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

// '*' matches any run of characters; letters compare without case.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  // star and resume remember the last '*' and where its run began; on a mismatch the '*' takes one
  // more character and matching restarts after it, e.g. "*.corp" against "a.b.corp" retries until
  // ".corp" lines up.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                         std::tolower(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// One ProxyOverride entry: "<local>", or [scheme://]host-pattern[:port].
bool Bypasses(std::string_view entry, const UrlParts& url) {
  // "<local>" bypasses any host without a dot.
  if (Platform::EqualsIgnoreCase(entry, "<local>")) return url.host.find('.') == std::string::npos;
  size_t schemeEnd = entry.find("://");
  if (schemeEnd != std::string_view::npos) {
    if (!Platform::EqualsIgnoreCase(entry.substr(0, schemeEnd), url.scheme)) return false;
    entry.remove_prefix(schemeEnd + 3);
  }
  size_t colon = entry.rfind(':');
  // An entry containing ']' is never split at its last ':', so a bracketed address is matched
  // whole; a port of "*" allows any port, and any other must equal the URL's port in decimal.
  if (colon != std::string_view::npos && entry.find(']') == std::string_view::npos) {
    std::string_view port = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
    if (port != "*" && port != std::to_string(url.port)) return false;
  }
  return WildcardMatch(entry, url.host);
}

}  // namespace

std::string NamedProxyFor(const ProxySettings& settings, std::string_view url) {
  if (settings.proxyServer.empty()) return {};
  UrlParts parts = CrackUrl(url);
  if (!parts.valid) return {};
  for (std::string_view entry : SplitList(settings.bypassList))
    if (Bypasses(entry, parts)) return {};
  // Either one proxy for every scheme, or "scheme=proxy" entries of which the URL's scheme picks one.
  std::string chosen;
  for (std::string_view entry : SplitList(settings.proxyServer)) {
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      // A "scheme=proxy" entry for the URL's scheme wins over plain ones wherever it stands, e.g.
      // "p:8080;https=s:443" gives s:443 for https and p:8080 for http.
      if (chosen.empty()) chosen = std::string(entry);
    } else if (Platform::EqualsIgnoreCase(Platform::TrimWhitespace(entry.substr(0, equals)), parts.scheme)) {
      chosen = std::string(Platform::TrimWhitespace(entry.substr(equals + 1)));
      break;
    }
  }
  // No entry for this scheme and no plain one means a direct connection.
  if (chosen.empty()) return {};
  size_t schemeEnd = chosen.find("://");
  if (schemeEnd != std::string::npos) chosen.erase(0, schemeEnd + 3);
  // The proxy itself is spoken to in plain HTTP (https goes through a CONNECT tunnel).
  return "http://" + chosen;
}

}  // namespace Kestrilon::Network
