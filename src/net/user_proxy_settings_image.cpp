// The signed-in user's proxy settings from the machine image.
#include "net/proxy_settings.h"
#include "platform/seccenter/seccenter.h"

namespace Kestrilon::Network {

ProxySettings ReadUserProxySettings() {
  // The same LAN options the DNS check asks about, read in one place.
  Platform::ConnectionProxyOptions options = Platform::ReadLanProxyOptions();
  ProxySettings settings;
  if (options.flags & Platform::PROXY_TYPE_PROXY) {
    settings.proxyServer = std::move(options.proxyServer);
    settings.bypassList = std::move(options.bypassList);
  }
  settings.autoConfigUrl = std::move(options.autoConfigUrl);
  return settings;
}

}  // namespace Kestrilon::Network
