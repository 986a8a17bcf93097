// WinHTTP in synchronous mode.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/winhttp/winhttp_client.h"
#include "platform/win32_api.h"

#include <winhttp.h>

namespace Kestrilon::Platform {
namespace {

int32_t LastError() {
  const DWORD error = ::GetLastError();
  if (error == WSAETIMEDOUT) return ERROR_WINHTTP_TIMEOUT;  // Wine passes the socket's own code on
  return error ? static_cast<int32_t>(error) : ERROR_WINHTTP_INTERNAL_ERROR;
}

int32_t Check(BOOL ok) { return ok ? 0 : LastError(); }

// The versions WinHTTP offers unasked: the machine's DefaultSecureProtocols where it sets one (from
// Windows 7's update KB3140245 on), else SSL 3 and TLS 1.0 as Windows 7 and 8.0 do (later Windows add
// TLS 1.1 and 1.2, which are asked for anyway). 32-bit WinHTTP reads the 32-bit view, as this read does.
DWORD SystemSecureProtocols() {
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_SSL3 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\WinHttp", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return protocols;
  DWORD value = 0, size = sizeof value, type = 0;
  if (::RegQueryValueExW(key, L"DefaultSecureProtocols", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && value != 0)
    protocols = value;
  ::RegCloseKey(key);
  return protocols;
}

// Takes a string WinHTTP allocated and frees it with GlobalFree.
std::u16string TakeGlobalString(LPWSTR text) {
  if (!text) return {};
  std::u16string copy = FromWide(text, std::wcslen(text));
  ::GlobalFree(text);
  return copy;
}

}  // namespace

bool CloseWinHttpHandle(WinHttpHandle handle) { return !handle || ::WinHttpCloseHandle(handle); }

int32_t WinHttpOpenSession(std::u16string_view userAgent, std::u16string_view proxy, std::u16string_view bypass,
                           WinHttpHandle& session) {
  const std::wstring proxyName = ToWide(proxy);
  const std::wstring bypassList = ToWide(bypass);
  HINTERNET handle =
      proxy.empty() ? ::WinHttpOpen(ToWide(userAgent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0)
                    : ::WinHttpOpen(ToWide(userAgent).c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyName.c_str(),
                                    bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypassList.c_str(), 0);
  if (!handle) return LastError();
  session = handle;
  return 0;
}

WinHttpTlsOffer WinHttpOfferModernTls(WinHttpHandle session) {
  const DWORD system = SystemSecureProtocols();
  const DWORD tls12 = system | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  const struct {
    DWORD protocols;
    WinHttpTlsOffer offer;
  } tries[] = {{tls12 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3, WinHttpTlsOffer::UpToTls13},
               {tls12 & ~DWORD{WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3}, WinHttpTlsOffer::UpToTls12}};
  for (const auto& attempt : tries) {
    DWORD protocols = attempt.protocols;
    if (::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
      return attempt.offer;
  }
  return WinHttpTlsOffer::SystemDefault;
}

int32_t WinHttpConnectTo(WinHttpHandle session, std::u16string_view host, uint16_t port,
                         WinHttpHandle& connection) {
  HINTERNET handle = ::WinHttpConnect(session, ToWide(host).c_str(), port, 0);
  if (!handle) return LastError();
  connection = handle;
  return 0;
}

int32_t WinHttpOpenRequestOn(WinHttpHandle connection, bool post, std::u16string_view target, bool secure,
                             WinHttpHandle& request) {
  // The caller escapes the target: WinHTTP sends it as it is.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (secure) flags |= WINHTTP_FLAG_SECURE;
  HINTERNET handle = ::WinHttpOpenRequest(connection, post ? L"POST" : L"GET", ToWide(target).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!handle) return LastError();
  request = handle;
  // WinHTTP's own default, said out loud: a redirect from https to http is not followed.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  ::WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  return 0;
}

int32_t WinHttpSetRequestProxy(WinHttpHandle request, std::u16string_view proxy) {
  std::wstring name = ToWide(proxy);
  WINHTTP_PROXY_INFO info{};
  info.dwAccessType = proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  info.lpszProxy = proxy.empty() ? nullptr : name.data();
  info.lpszProxyBypass = nullptr;
  return Check(::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info));
}

int32_t WinHttpSetRequestTimeouts(WinHttpHandle request, const WinHttpTimeouts& timeouts) {
  if (!::WinHttpSetTimeouts(request, timeouts.resolve, timeouts.connect, timeouts.send, timeouts.receive))
    return LastError();
  // The wait for the answer's headers has a limit of its own; it is the receive limit here too.
  DWORD receive = static_cast<DWORD>(timeouts.receive);
  ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
  return 0;
}

int32_t WinHttpSendAndReceive(WinHttpHandle request) {
  if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return LastError();
  return Check(::WinHttpReceiveResponse(request, nullptr));
}

int32_t WinHttpUseDefaultProxyCredentials(WinHttpHandle request) {
  DWORD supported = 0, first = 0, target = 0;
  if (!::WinHttpQueryAuthSchemes(request, &supported, &first, &target)) return LastError();
  if (target != WINHTTP_AUTH_TARGET_PROXY) return ERROR_WINHTTP_LOGIN_FAILURE;
  // Only these two can be answered without asking the user: the signed-in user's logon speaks for them.
  const DWORD scheme = (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                       : (supported & WINHTTP_AUTH_SCHEME_NTLM)    ? WINHTTP_AUTH_SCHEME_NTLM
                                                                   : 0;
  if (scheme == 0) return ERROR_WINHTTP_LOGIN_FAILURE;
  // The default policy sends the user's credentials to intranet hosts only; a proxy may be named otherwise.
  DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
  ::WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy);
  return Check(::WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr));
}

int32_t WinHttpStatusCode(WinHttpHandle request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return 0;
  return static_cast<int32_t>(status);
}

int64_t WinHttpContentLength(WinHttpHandle request) {
  // As text: WINHTTP_QUERY_FLAG_NUMBER gives 32 bits, and a length may be larger.
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
    return -1;
  int64_t length = 0;
  bool digits = false;
  for (const wchar_t* c = text; *c; ++c) {
    if (*c == L' ' || *c == L'\t') continue;
    if (*c < L'0' || *c > L'9' || length > (INT64_MAX - 9) / 10) return -1;
    length = length * 10 + (*c - L'0');
    digits = true;
  }
  return digits ? length : -1;
}

int32_t WinHttpReadSome(WinHttpHandle request, char* buffer, size_t size, size_t& read) {
  read = 0;
  // A read of a whole buffer may wait until the buffer is full (Wine's does, for a body of known
  // length): a slow body would then show no progress and escape the low-speed limit for as long as
  // it trickles. Waiting for what has arrived first keeps each read to that.
  DWORD available = 0;
  if (!::WinHttpQueryDataAvailable(request, &available)) return LastError();
  if (available == 0) return 0;  // the end of the body
  DWORD got = 0;
  if (!::WinHttpReadData(request, buffer, static_cast<DWORD>(std::min<size_t>(size, available)), &got))
    return LastError();
  read = got;
  return 0;
}

int32_t ReadBrowserProxyConfig(BrowserProxyConfig& config) {
  config = {};
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&settings)) return LastError();
  config.autoDetect = settings.fAutoDetect;
  config.autoConfigUrl = TakeGlobalString(settings.lpszAutoConfigUrl);
  config.proxy = TakeGlobalString(settings.lpszProxy);
  config.proxyBypass = TakeGlobalString(settings.lpszProxyBypass);
  return 0;
}

int32_t WinHttpSetSessionTimeouts(WinHttpHandle session, const WinHttpTimeouts& timeouts) {
  return Check(::WinHttpSetTimeouts(session, timeouts.resolve, timeouts.connect, timeouts.send, timeouts.receive));
}

int32_t WinHttpProxyForUrl(WinHttpHandle session, std::u16string_view url, std::u16string_view autoConfigUrl,
                           std::u16string& proxy) {
  proxy.clear();
  const std::wstring script = ToWide(autoConfigUrl);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (autoConfigUrl.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!::WinHttpGetProxyForUrl(session, ToWide(url).c_str(), &options, &info)) return LastError();
  std::u16string chosen = TakeGlobalString(info.lpszProxy);
  TakeGlobalString(info.lpszProxyBypass);
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) proxy = std::move(chosen);
  return 0;
}

}  // namespace Kestrilon::Platform
