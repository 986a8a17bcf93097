// The browser's automatic proxy settings through WinHTTP's own support (WinHttpGetProxyForUrl), which
// detects the proxy script (WPAD), fetches it and runs it.
#include "net/proxy_settings.h"
#include "net/winhttp_handles.h"
#include "platform/text/text.h"
#include "platform/winhttp/winhttp_client.h"

namespace Kestrilon::Network {
namespace {

Platform::WinHttpTimeouts Limits(const HttpTimeouts& timeouts) {
  return {static_cast<int32_t>(timeouts.resolve.count()), static_cast<int32_t>(timeouts.connect.count()),
          static_cast<int32_t>(timeouts.send.count()), static_cast<int32_t>(timeouts.receive.count())};
}

// WinHTTP answers a list ("a:1;b:2" or with spaces); the first entry is the one WinHTTP would use.
std::string FirstProxy(const std::u16string& proxies) {
  const std::string list = Platform::ToUtf8(proxies);
  std::string_view first = Platform::TrimWhitespace(list);
  first = first.substr(0, first.find_first_of("; \t"));
  if (first.empty()) return std::string();
  return "http://" + std::string(first);
}

// A session for proxy discovery only: direct, with the agent's time limits for fetching scripts.
bool OpenDiscoverySession(CWinHttpSession& session, const HttpTimeouts& timeouts) {
  return session.Open(u"Mozilla/5.0") && Platform::WinHttpSetSessionTimeouts(session.Get(), Limits(timeouts)) == 0;
}

}  // namespace

std::optional<std::string> AutoConfigProxyFor(const std::string& autoConfigUrl, const std::string& url,
                                              const HttpTimeouts& timeouts) {
  CWinHttpSession session;
  std::u16string proxies;
  if (autoConfigUrl.empty() || !OpenDiscoverySession(session, timeouts) ||
      Platform::WinHttpProxyForUrl(session.Get(), Platform::ToUtf16(url), Platform::ToUtf16(autoConfigUrl), proxies) != 0)
    return std::nullopt;
  return FirstProxy(proxies);
}

struct AutoProxySession::Impl {
  bool autoDetect = false;
  bool detectionFailed = false;
  std::u16string script;
  HttpTimeouts timeouts;
  CWinHttpSession session;  // opened at the first request that needs it
};

AutoProxySession::AutoProxySession() : impl_(std::make_unique<Impl>()) {}
AutoProxySession::~AutoProxySession() = default;

void AutoProxySession::Reset(const ProxySettings& settings, const HttpTimeouts& timeouts) {
  impl_->session.Close();
  impl_->autoDetect = settings.autoDetect;
  impl_->detectionFailed = false;
  impl_->script = Platform::ToUtf16(settings.autoConfigUrl);
  impl_->timeouts = timeouts;
}

std::optional<std::string> AutoProxySession::ProxyFor(const std::string& url) {
  Impl& self = *impl_;
  const bool detect = self.autoDetect && !self.detectionFailed;
  if (!detect && self.script.empty()) return std::nullopt;
  if (!self.session.IsOpen() && !OpenDiscoverySession(self.session, self.timeouts)) return std::nullopt;
  const std::u16string target = Platform::ToUtf16(url);
  std::u16string proxies;
  if (detect) {
    if (Platform::WinHttpProxyForUrl(self.session.Get(), target, {}, proxies) == 0) return FirstProxy(proxies);
    // Where nothing answers, detection costs seconds each time: once is enough for this session.
    self.detectionFailed = true;
  }
  if (!self.script.empty() && Platform::WinHttpProxyForUrl(self.session.Get(), target, self.script, proxies) == 0)
    return FirstProxy(proxies);
  return std::nullopt;
}

}  // namespace Kestrilon::Network
