// The browser's automatic proxy settings on Linux: the configured script, run by AutoConfigProxyFor
// (which keeps each script it fetched). The image has no automatic detection to offer.
#include "net/proxy_settings.h"

namespace Kestrilon::Network {

struct AutoProxySession::Impl {
  std::string script;
  HttpTimeouts timeouts;
};

AutoProxySession::AutoProxySession() : impl_(std::make_unique<Impl>()) {}
AutoProxySession::~AutoProxySession() = default;

void AutoProxySession::Reset(const ProxySettings& settings, const HttpTimeouts& timeouts) {
  impl_->script = settings.autoConfigUrl;
  impl_->timeouts = timeouts;
}

std::optional<std::string> AutoProxySession::ProxyFor(const std::string& url) {
  if (impl_->script.empty()) return std::nullopt;
  return AutoConfigProxyFor(impl_->script, url, impl_->timeouts);
}

}  // namespace Kestrilon::Network
