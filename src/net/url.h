#pragma once
// Web addresses: the one place that splits an http or https address into its parts and builds the
// address a request is sent to. Private to net/; http.h offers the pieces other folders use (UrlBase,
// HasUrlScheme).
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http.h"

namespace Kestrilon::Network {

// An address split at its delimiters: scheme "://" [user "@"] host [":" port] then the target, which
// starts at the first "/", "?" or "#" after the host. Nothing is judged here; callers apply their rules.
struct UrlPieces {
  std::string_view scheme;    // as written
  std::string_view host;      // an IPv6 literal keeps its brackets
  std::string_view portText;  // the text after the host's ':', empty when there is none
  bool hasPort = false;
  std::string_view target;    // "/path?query#fragment", possibly empty
};
// False when the text has no "://".
bool SplitUrl(std::string_view url, UrlPieces& pieces);

// The parts of an http(s) URL that connections and proxy decisions need.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;
  uint16_t port = 0;
  std::string path;    // from the first "/" up to "?" or "#"; empty when there is none
  std::string extra;   // "?query#fragment"
  bool valid = false;  // an http or https URL with a host and a port of at most 65535
};
UrlParts CrackUrl(std::string_view url);

// "http://" or "https://" in any letter case.
bool IsHttpUrl(std::u16string_view url);

// The address a request goes to: scheme, host (an IPv6 literal in brackets), port and the request
// target, with what may not stand in a request line (spaces, control and non-ASCII characters,
// '"', '<', '>', '^', '`', '{', '|', '}') percent-escaped. '%' stays, so an address that is
// already escaped is sent as it is.
std::string RequestUrl(bool secure, std::string_view host, uint16_t port, std::string_view target);
std::string EscapeRequestTarget(std::string_view target);

}  // namespace Kestrilon::Network
