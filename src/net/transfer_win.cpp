// One request over WinHTTP, which follows redirects itself (never from https to http) and trusts the
// system's certificate stores through Schannel.
#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

#include "net/transfer.h"
#include "net/url.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/text.h"
#include "platform/winhttp/winhttp_client.h"

namespace Kestrilon::Network {
namespace {

constexpr size_t kBufferSize = 256 * 1024;

int32_t Milliseconds(std::chrono::milliseconds value) {
  return static_cast<int32_t>(std::clamp<long long>(value.count(), 0, INT_MAX));
}

// The proxy as WinHTTP names it ("host:port"), from "http://host:port".
std::u16string WinHttpProxyName(const std::string& proxy) {
  const size_t schemeEnd = proxy.find("://");
  return Platform::ToUtf16(schemeEnd == std::string::npos ? proxy : proxy.substr(schemeEnd + 3));
}

// Fails a transfer that moves fewer than `bytesPerSecond` for `period` in a row (a server that sends a
// byte now and then is never silent for long, yet never finishes).
class LowSpeedWatch {
 public:
  LowSpeedWatch(uint32_t bytesPerSecond, std::chrono::seconds period)
      : bytesPerSecond_(bytesPerSecond), period_(period), start_(std::chrono::steady_clock::now()) {}
  // Counts bytes that arrived; false once the speed stayed below the limit for the whole period.
  bool Moved(uint64_t bytes) {
    if (bytesPerSecond_ == 0 || period_.count() == 0) return true;
    moved_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < period_) return true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    if (static_cast<double>(moved_) < bytesPerSecond_ * seconds) return false;
    start_ = now;
    moved_ = 0;
    return true;
  }

 private:
  uint32_t bytesPerSecond_;
  std::chrono::seconds period_;
  std::chrono::steady_clock::time_point start_;
  uint64_t moved_ = 0;
};

}  // namespace

bool CWinHttpSession::Open(std::u16string_view userAgent, std::u16string_view proxy, std::u16string_view bypass) {
  Platform::WinHttpHandle handle = nullptr;
  if (Platform::WinHttpOpenSession(userAgent, proxy, bypass, handle) != 0) return false;
  Attach(handle);
  tls_ = Platform::WinHttpOfferModernTls(handle);
  return true;
}

std::string CWinHttpSession::TlsAdvice() const {
  if (tls_ != Platform::WinHttpTlsOffer::SystemDefault) return {};
  Platform::OsVersionInfo version;
  if (Platform::GetOsVersion(version) && (version.major < 6 || (version.major == 6 && version.minor == 0)))
    return "Windows XP 和 Vista 的 WinHTTP 不支持 TLS 1.1 和 TLS 1.2，无法连接只接受 TLS 1.2 的银行服务器：请升级到 "
           "Windows 7 SP1 或更新的 Windows";
  return "此 Windows 的 WinHTTP 未启用 TLS 1.1 和 TLS 1.2，无法连接只接受 TLS 1.2 的银行服务器：请安装 Windows 更新 "
         "KB3140245（Windows 7 须先安装 Service Pack 1）";
}

bool CWinHttpConnect::Open(const CWinHttpSession& session, std::u16string_view host, uint16_t port) {
  Platform::WinHttpHandle handle = nullptr;
  if (!session.IsOpen() || Platform::WinHttpConnectTo(session.Get(), host, port, handle) != 0) return false;
  Attach(handle);
  return true;
}

bool CWinHttpRequest::Open(const CWinHttpConnect& connection) {
  Close();
  connection_ = connection.Get();
  return connection_ != nullptr;
}

TransferResult RunTransfer(CWinHttpSession& session, CWinHttpRequest& request, const TransferSettings& settings,
                           TransferSink& sink) {
  TransferResult result;
  UrlPieces pieces;
  if (!session.IsOpen() || !request.Connection() || !SplitUrl(settings.url, pieces)) {
    result.error = ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    return result;
  }
  const bool secure = Platform::EqualsIgnoreCase(pieces.scheme, "https");
  const std::string target = pieces.target.empty() ? "/" : std::string(pieces.target);
  Platform::WinHttpHandle handle = nullptr;
  if ((result.error = Platform::WinHttpOpenRequestOn(request.Connection(), settings.post, Platform::ToUtf16(target),
                                                     secure, handle)) != 0)
    return result;
  request.Attach(handle);

  const std::string proxy = settings.proxyFor ? settings.proxyFor(settings.url) : std::string();
  if ((result.error = Platform::WinHttpSetRequestProxy(handle, WinHttpProxyName(proxy))) != 0) return result;
  const HttpTimeouts& limits = settings.timeouts;
  Platform::WinHttpTimeouts timeouts{Milliseconds(limits.resolve), Milliseconds(limits.connect),
                                     Milliseconds(limits.send), Milliseconds(limits.receive)};
  if ((result.error = Platform::WinHttpSetRequestTimeouts(handle, timeouts)) != 0) return result;
  if ((result.error = Platform::WinHttpSendAndReceive(handle)) != 0) return result;
  result.status = Platform::WinHttpStatusCode(handle);
  // A proxy that wants to know who asks gets the signed-in user's own credentials, once; where they
  // cannot even be sent (no logon to speak for the user), the proxy's 407 stands.
  if (result.status == 407 && Platform::WinHttpUseDefaultProxyCredentials(handle) == 0 &&
      Platform::WinHttpSendAndReceive(handle) == 0)
    result.status = Platform::WinHttpStatusCode(handle);
  result.statusRead = true;
  if (result.status == 407) {
    result.proxyWantsPassword = true;
    return result;
  }
  result.contentLength = Platform::WinHttpContentLength(handle);
  const BodyAction action = sink.onStatus ? sink.onStatus(result.status, result.contentLength) : BodyAction::Read;
  if (action == BodyAction::Abort) {
    result.stoppedBySink = true;
    return result;
  }

  // A skipped body is still read (and dropped), so the connection can carry the next request.
  const bool keep = action == BodyAction::Read;
  std::vector<char> buffer(kBufferSize);
  LowSpeedWatch watch(limits.lowSpeedBytesPerSecond, limits.lowSpeedTime);
  for (;;) {
    size_t read = 0;
    if ((result.error = Platform::WinHttpReadSome(handle, buffer.data(), buffer.size(), read)) != 0) return result;
    if (read == 0) return result;
    if (!keep) continue;
    if (sink.onData && !sink.onData(buffer.data(), read)) {
      result.stoppedBySink = true;
      return result;
    }
    result.bodyBytes += read;
    if (!watch.Moved(read)) {
      result.error = ERROR_WINHTTP_TIMEOUT;
      return result;
    }
  }
}

}  // namespace Kestrilon::Network
