// The one-shot request facility and the http_post command.
#include <string>

#include "net/http.h"
#include "net/transfer.h"
#include "net/url.h"
#include "net/winhttp_handles.h"
#include "platform/text/text.h"

namespace Kestrilon::Network {
bool SetRequestUrl(WebRequest& request, std::u16string_view url) {
  request.host.clear();
  request.path.clear();
  request.port = 0;
  request.secure = false;
  const std::string text = Platform::ToUtf8(url);
  UrlPieces pieces;  // views into `text`
  if (!IsHttpUrl(url) || !SplitUrl(text, pieces)) return false;
  // The path runs from the first "/" after the host, query included; without one there is no request.
  if (pieces.target.empty() || pieces.target.front() != '/') return false;
  request.secure = pieces.scheme.size() == 5;  // "https"
  request.host = Platform::ToUtf16(pieces.host);
  request.path = Platform::ToUtf16(pieces.target);
  request.port = request.secure ? 443 : 80;
  if (pieces.hasPort) {
    // The decimal number after the colon; text that is not one (or too large) gives 0.
    uint32_t port = 0;
    bool numeric = !pieces.portText.empty();
    for (const char c : pieces.portText) {
      if (c < '0' || c > '9' || port > 0xFFFF) {
        numeric = false;
        break;
      }
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    request.port = numeric && port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
  }
  return true;
}

bool SendWebRequest(const WebRequest& request, WebResponse& response) {
  response.status = -1;
  response.body.clear();
  // A request that names no server fails at the connection, as the platform's connect does.
  if (request.host.empty()) return false;
  // Port 0 is the platform's "default port": 443 for a secure request, else 80.
  uint16_t port = request.port != 0 ? request.port : (request.secure ? 443 : 80);
  CWinHttpSession session;
  CWinHttpConnect connection;
  CWinHttpRequest handle;
  if (!session.Open(u"tevk") || !connection.Open(session, request.host, port) || !handle.Open(connection)) return false;

  TransferSettings settings;
  settings.url = RequestUrl(request.secure, Platform::ToUtf8(request.host), port, Platform::ToUtf8(request.path));
  settings.userAgent = "tevk";
  settings.post = Platform::EqualsIgnoreCase(request.verb, u"POST");
  // No proxy: proxyFor stays empty, so every hop goes direct.

  TransferSink sink;
  sink.onData = [&](const char* data, size_t size) {
    // Bounded like the agent's fetches: the read stops there, as a broken-off body does.
    if (response.body.size() + size > BodyLimits{}.memoryBytes) return false;
    response.body.append(data, size);
    return true;
  };
  TransferResult result = RunTransfer(session, handle, settings, sink);
  // A failure while reading the body still answers the status, with what was read.
  if (result.statusRead) response.status = result.status;
  return response.status != -1;
}

std::u16string DecodeBodyUtf8(const WebResponse& response) {
  std::string_view body(response.body);
  body = body.substr(0, body.find('\0'));
  return Platform::ToUtf16(body);
}

UI::ScriptValue HttpPostCommand(const UI::ScriptValue& a2) {
  if (!a2.IsString()) return UI::ScriptValue::String(u"");
  WebRequest request;
  SetRequestUrl(request, a2.AsString());
  request.verb = u"POST";
  WebResponse response;
  if (!SendWebRequest(request, response)) return UI::ScriptValue::String(u"");
  return UI::ScriptValue::String(DecodeBodyUtf8(response));
}

}  // namespace Kestrilon::Network
