// The signed-in user's browser proxy settings as WinHTTP reads them.
#include "net/proxy_settings.h"
#include "platform/text/text.h"
#include "platform/winhttp/winhttp_client.h"

namespace Kestrilon::Network {

ProxySettings ReadUserProxySettings() {
  Platform::BrowserProxyConfig config;
  ProxySettings settings;
  if (Platform::ReadBrowserProxyConfig(config) != 0) return settings;  // no settings: no proxy
  settings.proxyServer = Platform::ToUtf8(config.proxy);
  settings.bypassList = Platform::ToUtf8(config.proxyBypass);
  settings.autoConfigUrl = Platform::ToUtf8(config.autoConfigUrl);
  settings.autoDetect = config.autoDetect;
  return settings;
}

}  // namespace Kestrilon::Network
