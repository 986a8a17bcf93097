// Proxy auto-configuration scripts through WinHTTP's own support (WinHttpGetProxyForUrl), which fetches
// and runs the script.
#include "net/proxy_settings.h"
#include "platform/text/text.h"
#include "platform/winhttp/winhttp_client.h"

namespace Kestrilon::Network {

std::optional<std::string> AutoConfigProxyFor(const std::string& autoConfigUrl, const std::string& url,
                                              const HttpTimeouts& timeouts) {
  Platform::WinHttpTimeouts limits{static_cast<int32_t>(timeouts.resolve.count()),
                                   static_cast<int32_t>(timeouts.connect.count()),
                                   static_cast<int32_t>(timeouts.send.count()),
                                   static_cast<int32_t>(timeouts.receive.count())};
  std::u16string proxies;
  if (Platform::WinHttpProxyFromScript(Platform::ToUtf16(url), Platform::ToUtf16(autoConfigUrl), limits, proxies) != 0)
    return std::nullopt;
  // WinHTTP answers a list ("a:1;b:2" or with spaces); the first entry is the one WinHTTP would use.
  const std::string list = Platform::ToUtf8(proxies);
  std::string_view first = Platform::TrimWhitespace(list);
  first = first.substr(0, first.find_first_of("; \t"));
  if (first.empty()) return std::string();
  return "http://" + std::string(first);
}

}  // namespace Kestrilon::Network
