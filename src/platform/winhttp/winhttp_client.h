#pragma once
// WinHTTP, the system's HTTP client on Windows: sessions, connections and requests in synchronous mode,
// the signed-in user's browser proxy settings and the proxy a proxy auto-configuration script chooses.
// Windows only (the Linux build's HTTP client is libcurl, in net/). Errors are WinHTTP's and Windows'
// own codes (GetLastError), 0 for success.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Kestrilon::Platform {

// An HINTERNET (a session, a connection or a request); its owner closes it with CloseWinHttpHandle.
using WinHttpHandle = void*;
// WinHttpCloseHandle: false when the close failed (the handle is then still open).
bool CloseWinHttpHandle(WinHttpHandle handle);

// Time limits in milliseconds; 0 means none.
struct WinHttpTimeouts {
  int32_t resolve = 0;
  int32_t connect = 60'000;
  int32_t send = 30'000;
  int32_t receive = 30'000;
};

// The functions that open a handle set `out` only when they succeed.
// WinHttpOpen, synchronous: through the named proxy ("host:port" or "http=host:port;https=host:port")
// except for the hosts on the bypass list, or direct when `proxy` is empty.
int32_t WinHttpOpenSession(std::u16string_view userAgent, std::u16string_view proxy, std::u16string_view bypass,
                           WinHttpHandle& session);
// The TLS versions a session offers beyond the system's defaults (WINHTTP_OPTION_SECURE_PROTOCOLS).
enum class WinHttpTlsOffer {
  UpToTls13,      // TLS 1.2 and 1.3 asked for
  UpToTls12,      // TLS 1.2 asked for; the system refused TLS 1.3 (it has none)
  SystemDefault,  // the system refused TLS 1.1 and 1.2 (Windows 7 without update KB3140245): its defaults stay
};
// Asks the session for TLS 1.1, 1.2 and 1.3 on top of every version the system offers unasked (its
// defaults, or the machine's DefaultSecureProtocols), so nothing it would offer is taken away: on
// Windows 7 and 8.0 WinHTTP offers only SSL 3 and TLS 1.0 unless told. What the system refuses is
// dropped, newest first.
WinHttpTlsOffer WinHttpOfferModernTls(WinHttpHandle session);
// WinHttpConnect to the host and port (no network traffic yet).
int32_t WinHttpConnectTo(WinHttpHandle session, std::u16string_view host, uint16_t port,
                         WinHttpHandle& connection);
// WinHttpOpenRequest for GET, or POST without a body: the target ("/path?query") is sent exactly as given
// (the caller escapes it), with no Accept header and no referrer; TLS when `secure`.
int32_t WinHttpOpenRequestOn(WinHttpHandle connection, bool post, std::u16string_view target, bool secure,
                             WinHttpHandle& request);
// WINHTTP_OPTION_PROXY on the request: the named proxy ("host:port"), or a direct request when empty.
// (Wine takes the session's proxy and ignores this.)
int32_t WinHttpSetRequestProxy(WinHttpHandle request, std::u16string_view proxy);
int32_t WinHttpSetRequestTimeouts(WinHttpHandle request, const WinHttpTimeouts& timeouts);
// WinHttpSendRequest (no extra headers, no body) and WinHttpReceiveResponse: the final response's
// headers have arrived (WinHTTP follows redirects itself, never from https to http).
int32_t WinHttpSendAndReceive(WinHttpHandle request);
// After a proxy's 407: the signed-in user's own credentials for the proxy's Negotiate or NTLM challenge
// (WinHTTP's default credentials; the request is then sent again by the caller). ERROR_WINHTTP_LOGIN_FAILURE
// when the proxy offers neither (it wants a user name and password).
int32_t WinHttpUseDefaultProxyCredentials(WinHttpHandle request);
// The final response's status code; 0 when it cannot be read.
int32_t WinHttpStatusCode(WinHttpHandle request);
// The response's Content-Length in 64 bits; -1 when it has none (or an unreadable one).
int64_t WinHttpContentLength(WinHttpHandle request);
// WinHttpReadData of what has arrived, at most `size` bytes, waiting for at least one: `read` is 0 at the
// end of the body.
int32_t WinHttpReadSome(WinHttpHandle request, char* buffer, size_t size, size_t& read);

// WinHttpGetIEProxyConfigForCurrentUser: the signed-in user's browser proxy settings.
struct BrowserProxyConfig {
  bool autoDetect = false;
  std::u16string autoConfigUrl;  // empty when none
  std::u16string proxy;          // "host:port" or "http=host:port;https=host:port"; empty when none
  std::u16string proxyBypass;    // "*.example.test;<local>"
};
int32_t ReadBrowserProxyConfig(BrowserProxyConfig& config);

// WinHttpSetTimeouts on a session: the limits of every request on it, and of the proxy scripts it fetches.
int32_t WinHttpSetSessionTimeouts(WinHttpHandle session, const WinHttpTimeouts& timeouts);
// WinHttpGetProxyForUrl on `session`, which fetches and keeps the script for later calls on the same
// session: the proxy automatic detection finds (WPAD, by DHCP and DNS) when `autoConfigUrl` is empty,
// else the one the script at `autoConfigUrl` chooses. `proxy` receives the chosen proxy list
// ("host:port;host2:port"), empty for a direct request.
int32_t WinHttpProxyForUrl(WinHttpHandle session, std::u16string_view url, std::u16string_view autoConfigUrl,
                           std::u16string& proxy);

}  // namespace Kestrilon::Platform
