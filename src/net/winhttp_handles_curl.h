#pragma once
// The handles over libcurl: the session is a share of the DNS cache and the TLS sessions, the connection
// an easy handle that keeps at most one live connection, the request the header list one request adds.
// Included by winhttp_handles.h.
#include <curl/curl.h>

#include <string>

namespace Kestrilon::Network {

class CWinHttpSession : public CWinHttp {
 public:
  CWinHttpSession() : CWinHttp([](void* share) { return curl_share_cleanup(static_cast<CURLSH*>(share)) == CURLSHE_OK; }) {}
  // The user agent and the proxy are given to each transfer.
  bool Open(std::u16string_view userAgent = {}, std::u16string_view proxy = {}, std::u16string_view bypass = {});
  CURLSH* Share() const { return static_cast<CURLSH*>(Handle()); }
  // OpenSSL offers TLS 1.2 and 1.3 itself: nothing is missing.
  std::string TlsAdvice() const { return {}; }
};

class CWinHttpConnect : public CWinHttp {
 public:
  CWinHttpConnect() : CWinHttp([](void* easy) { curl_easy_cleanup(easy); return true; }) {}
  // The host and port go with each transfer's address.
  bool Open(const CWinHttpSession& session, std::u16string_view host = {}, uint16_t port = 0);
  CURL* Easy() const { return static_cast<CURL*>(Handle()); }
};

// A request on a connection: the connection's easy handle, set up afresh, and the header list.
class CWinHttpRequest : public CWinHttp {
 public:
  CWinHttpRequest()
      : CWinHttp([](void* headers) { curl_slist_free_all(static_cast<curl_slist*>(headers)); return true; }) {}
  bool Open(const CWinHttpConnect& connection);
  CURL* Easy() const { return easy_; }
  curl_slist* Headers() const { return static_cast<curl_slist*>(Handle()); }

 private:
  CURL* easy_ = nullptr;
};

}  // namespace Kestrilon::Network
