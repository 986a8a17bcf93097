#pragma once
// The signed-in user's browser proxy settings, as the machine image's registry holds them, and the
// choice of a proxy for one URL. Private to net/.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.h"
#include "net/url.h"

namespace Kestrilon::Network {

struct ProxySettings {
  std::string proxyServer;    // "host:port" or "http=host:port;https=host:port"; empty when none is enabled
  std::string bypassList;     // ProxyOverride: "*.example.test;10.*;<local>"
  std::string autoConfigUrl;  // a proxy auto-configuration script, empty when none
  bool autoDetect = false;    // "automatically detect settings": the script automatic detection (WPAD) finds
};

// HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings: ProxyEnable, ProxyServer,
// ProxyOverride, AutoConfigURL.
ProxySettings ReadUserProxySettings();

// The proxy of the named-proxy settings for a URL, as libcurl takes it ("http://host:port"), or
// empty for a direct request (no proxy for that scheme, or the host is on the bypass list).
std::string NamedProxyFor(const ProxySettings& settings, std::string_view url);

// The proxy a proxy auto-configuration script chooses for the URL ("" for DIRECT); nullopt when the
// script cannot be fetched (within `timeouts`) or evaluated, so that the caller keeps the session's
// named-proxy settings.
std::optional<std::string> AutoConfigProxyFor(const std::string& autoConfigUrl, const std::string& url,
                                              const HttpTimeouts& timeouts);

// The proxy the browser's automatic settings choose for a URL, for the life of an agent: automatic
// detection (WPAD) where the settings ask for it, then the configured script. One session serves every
// request, so a script is fetched once, and a detection that found nothing is not tried again.
class AutoProxySession {
 public:
  AutoProxySession();
  ~AutoProxySession();
  AutoProxySession(const AutoProxySession&) = delete;
  AutoProxySession& operator=(const AutoProxySession&) = delete;

  // New settings or limits: what was found or fetched before is forgotten.
  void Reset(const ProxySettings& settings, const HttpTimeouts& timeouts);
  // "http://host:port", "" for DIRECT; nullopt when neither detection nor the script answers, so that
  // the named proxy applies.
  std::optional<std::string> ProxyFor(const std::string& url);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace Kestrilon::Network
