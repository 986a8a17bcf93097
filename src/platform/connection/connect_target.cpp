// The host and port of a URL, for the reachability check of both systems.
#include "platform/connection/connection.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {

bool ConnectTarget(std::string_view url, std::string& host, uint16_t& port) {
  size_t schemeEnd = url.find("://");
  // A URL that starts with "://" has an empty scheme and is rejected like one without a separator.
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return false;
  const std::string scheme = AsciiLower(url.substr(0, schemeEnd));
  std::string_view authority = url.substr(schemeEnd + 3);
  // The authority ends at the first path, query or fragment character, or at the end of the text.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view portText;
  // A bracketed literal is handled first because the colons inside an IPv6 address would otherwise
  // be taken for the port separator; the brackets are dropped from the host.
  if (!authority.empty() && authority.front() == '[') {  // [IPv6]:port
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      portText = rest.substr(1);
    }
    authority = authority.substr(1, close - 1);
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    portText = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return false;
  if (!portText.empty()) {
    // At most five digits keeps the sum far from overflow; "00080" still reads as 80.
    if (portText.size() > 5) return false;
    unsigned long number = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number == 0 || number > 65535) return false;
    port = static_cast<uint16_t>(number);
  } else if (scheme == "http") {
    port = 80;
  } else if (scheme == "https") {
    port = 443;
  } else if (scheme == "ftp") {
    port = 21;
  } else {
    // Without a port or a known scheme there is nothing to connect to, and host and port stay
    // untouched.
    return false;
  }
  host = std::string(authority);
  return true;
}

}  // namespace Kestrilon::Platform
