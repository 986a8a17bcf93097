/*
 * Splits http and https addresses into their parts and builds the address a request is sent to.
 * SplitUrl only cuts the text at its delimiters; CrackUrl applies the rules on top of it (scheme,
 * host, port range) and IsAbsoluteHttpUrl adds a check for plain characters. RequestUrl puts
 * scheme, host, port and the target back together, escaping the target through
 * EscapeRequestTarget.
 */
#include "net/url.h"

#include <algorithm>
#include <cctype>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"

namespace Kestrilon::Network {

bool SplitUrl(std::string_view url, UrlPieces& pieces) {
  // Cleared first, so a false return leaves no pieces from an earlier call.
  pieces = {};
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  pieces.scheme = url.substr(0, schemeEnd);
  std::string_view rest = url.substr(schemeEnd + 3);
  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  pieces.target = rest.substr(authorityEnd);
  // The authority ends at the first "/", "?" or "#", so an '@' later in the path is not taken as
  // user info.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const size_t colon = authority.rfind(':');
  const size_t bracket = authority.rfind(']');
  // A colon counts as the port's only after the last ']': "[::1]:8080" gives host "[::1]" and port
  // "8080", while "[::1]" has no port.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    pieces.hasPort = true;
    pieces.portText = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  pieces.host = authority;
  return true;
}

UrlParts CrackUrl(std::string_view url) {
  UrlParts parts;
  UrlPieces pieces;
  // Each early return leaves valid false, but fields filled before it, such as scheme and port,
  // keep their values.
  if (!SplitUrl(url, pieces)) return parts;
  parts.scheme = Platform::AsciiLower(pieces.scheme);
  if (parts.scheme != "http" && parts.scheme != "https") return parts;
  parts.port = parts.scheme == "https" ? 443 : 80;
  if (pieces.hasPort) {
    const std::string_view port = pieces.portText;
    // Five digits at most keeps stoul in range; "99999" passes here and is refused just below.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return parts;
    const unsigned long number = std::stoul(std::string(port));
    if (number > 0xFFFF) return parts;
    parts.port = static_cast<uint16_t>(number);
  }
  parts.host = std::string(pieces.host);
  if (parts.host.empty()) return parts;
  // "/a?b#c" gives path "/a" and extra "?b#c"; a target "?q" gives an empty path.
  const size_t extra = pieces.target.find_first_of("?#");
  parts.path = std::string(pieces.target.substr(0, extra));
  if (extra != std::string_view::npos) parts.extra = std::string(pieces.target.substr(extra));
  parts.valid = true;
  return parts;
}

bool IsAbsoluteHttpUrl(std::string_view text) {
  // Refuses spaces, control characters and DEL; bytes of 0x80 and above pass.
  const auto plain = [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7F; };
  return std::all_of(text.begin(), text.end(), plain) && CrackUrl(text).valid;
}

bool IsHttpUrl(std::u16string_view url) {
  return (url.size() >= 7 && Platform::EqualsIgnoreCase(url.substr(0, 7), u"http://")) ||
         (url.size() >= 8 && Platform::EqualsIgnoreCase(url.substr(0, 8), u"https://"));
}

bool HasUrlScheme(std::u16string_view text) {
  const size_t colon = text.find(u':');
  // A colon at index 0 or 1 means no scheme, so "C:\x" is not taken as one.
  if (colon == std::u16string_view::npos || colon < 2) return false;
  auto isAlpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (!isAlpha(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char16_t c = text[i];
    if (!isAlpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return true;
}

std::string UrlBase(std::string_view url) {
  const size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(0, slash + 1));
}

std::string EscapeRequestTarget(std::string_view target) {
  static constexpr std::string_view kNotInRequestLine = "\"<>^`{|}";
  std::string escaped;
  escaped.reserve(target.size());
  for (const char c : target) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte <= 0x20 || byte >= 0x7F || kNotInRequestLine.find(c) != std::string_view::npos) {
      escaped += '%';
      escaped += Platform::HexEncode(&byte, 1, true);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string RequestUrl(bool secure, std::string_view host, uint16_t port, std::string_view target) {
  std::string name(host);
  if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";  // IPv6 literal
  return std::string(secure ? "https://" : "http://") + name + ":" + std::to_string(port) + EscapeRequestTarget(target);
}

}  // namespace Kestrilon::Network
