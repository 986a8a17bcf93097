#pragma once
// The handles over WinHTTP's own. Included by winhttp_handles.h.
#include <string>

#include "platform/winhttp/winhttp_client.h"

namespace Kestrilon::Network {

class CWinHttpSession : public CWinHttp {
 public:
  CWinHttpSession() : CWinHttp(&Platform::CloseWinHttpHandle) {}
  // The named proxy and its bypass list are the session's (empty: direct). The session asks for TLS 1.2
  // and 1.3 beside what the system offers.
  bool Open(std::u16string_view userAgent, std::u16string_view proxy = {}, std::u16string_view bypass = {});
  Platform::WinHttpHandle Get() const { return Handle(); }
  // What the customer needs before a server that takes only TLS 1.2 can be reached (a Windows update,
  // or a newer Windows); empty when the session offers TLS 1.2.
  std::string TlsAdvice() const;

 private:
  Platform::WinHttpTlsOffer tls_ = Platform::WinHttpTlsOffer::UpToTls13;
};

class CWinHttpConnect : public CWinHttp {
 public:
  CWinHttpConnect() : CWinHttp(&Platform::CloseWinHttpHandle) {}
  bool Open(const CWinHttpSession& session, std::u16string_view host, uint16_t port);
  Platform::WinHttpHandle Get() const { return Handle(); }
};

// A request on a connection: the request handle itself is opened by the transfer, which knows the verb
// and the target.
class CWinHttpRequest : public CWinHttp {
 public:
  CWinHttpRequest() : CWinHttp(&Platform::CloseWinHttpHandle) {}
  bool Open(const CWinHttpConnect& connection);
  void Attach(Platform::WinHttpHandle handle) { CWinHttp::Attach(handle); }
  Platform::WinHttpHandle Get() const { return Handle(); }
  Platform::WinHttpHandle Connection() const { return connection_; }

 private:
  Platform::WinHttpHandle connection_ = nullptr;
};

}  // namespace Kestrilon::Network
