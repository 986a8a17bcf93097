#pragma once
// One request on a connection: TLS trust, time limits, redirects as WinHTTP follows them, and the final
// response's status and body handed to a sink. Private to net/; transfer_curl.cpp (Linux) and
// transfer_win.cpp (WinHTTP) implement it.
#include <cstdint>
#include <functional>
#include <string>

#include "net/http.h"
#include "net/winhttp_handles.h"

namespace Kestrilon::Network {

enum class BodyAction { Read, Discard, Abort };

struct TransferSettings {
  std::string url;  // scheme, host, port and the escaped target (RequestUrl)
  std::string userAgent;
  bool post = false;  // POST without a body, else GET
  HttpTimeouts timeouts;
  // The proxy for a URL ("http://host:port", "" for none); libcurl asks again for every redirect, WinHTTP
  // keeps the first answer for the redirects it follows.
  std::function<std::string(const std::string& url)> proxyFor;
};

struct TransferSink {
  // The final response's status and Content-Length (-1 when none), before any of its body.
  std::function<BodyAction(int32_t status, int64_t contentLength)> onStatus;
  // A piece of the body; false stops the transfer.
  std::function<bool(const char* data, size_t size)> onData;
};

struct TransferResult {
  int32_t error = 0;        // the WinHTTP (or Windows) error that ended the transfer, 0 when none
  bool statusRead = false;  // the final response's headers arrived
  int32_t status = 0;
  int64_t contentLength = -1;
  uint64_t bodyBytes = 0;   // body bytes handed to onData
  bool stoppedBySink = false;
  // The proxy answered 407 and would not take the signed-in user's own credentials: it wants a user name
  // and password (the sink saw no status).
  bool proxyWantsPassword = false;
};

TransferResult RunTransfer(CWinHttpSession& session, CWinHttpRequest& request, const TransferSettings& settings,
                           TransferSink& sink);

}  // namespace Kestrilon::Network
