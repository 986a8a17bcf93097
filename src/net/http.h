#pragma once
// The network client: HTTP and HTTPS requests and downloads.
//
// Two pieces:
//  - the one-shot facility (WebRequest, SendWebRequest): its own session and connection per call, user
//    agent "tevk", never a proxy; used by the http_post command;
//  - the download agent AssistantHttp(): one process-wide session with user agent "Mozilla/5.0" and the
//    signed-in user's proxy settings from the machine image, one kept connection while consecutive
//    requests go to the same host and port, and the GET operations FetchToMemory and DownloadToFile.
//
// TLS certificates are verified against the system's CA bundle plus the machine image's "ROOT" store.
// Every request is bounded in time (resolve unlimited, connect 60 s, send 30 s, 30 s of silence while
// receiving, and less than 16 bytes a second for 60 s in a row), so neither a silent server nor one that
// trickles can hold a caller for ever. What a GET keeps is bounded too (BodyLimits).
//
// Results are HRESULTs (platform/status.h); transport failures are the WinHTTP error codes in HRESULT
// form (ERROR_WINHTTP_TIMEOUT becomes 0x80072EE2, and so on). Nothing here throws.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "host/script_value.h"

namespace Kestrilon::Network {

using Platform::HRESULT;

// WinHTTP's error codes are in platform/status.h with every other Windows code.
using Platform::ERROR_WINHTTP_CANNOT_CONNECT;
using Platform::ERROR_WINHTTP_CONNECTION_ERROR;
using Platform::ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
using Platform::ERROR_WINHTTP_INTERNAL_ERROR;
using Platform::ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
using Platform::ERROR_WINHTTP_INVALID_URL;
using Platform::ERROR_WINHTTP_NAME_NOT_RESOLVED;
using Platform::ERROR_WINHTTP_REDIRECT_FAILED;
using Platform::ERROR_WINHTTP_SECURE_FAILURE;
using Platform::ERROR_WINHTTP_TIMEOUT;
using Platform::ERROR_WINHTTP_UNRECOGNIZED_SCHEME;

// A proxy answered 407 and would not take the signed-in user's own credentials (Negotiate or NTLM): it
// wants a user name and password.
inline constexpr HRESULT kProxyWantsPassword = Platform::HResultFromWin32(Platform::ERROR_WINHTTP_LOGIN_FAILURE);

// ---- Web addresses

// A scheme of two or more letters, digits, '+', '-' or '.' (starting with a letter) before ':'; one
// letter before ':' is a drive.
bool HasUrlScheme(std::u16string_view text);
// The URL up to and including its last '/', all of it when there is none.
std::string UrlBase(std::string_view url);
// Whether the text is one absolute http or https address with a host (and a port, if any, of at most
// 65535), without blanks or control characters.
bool IsAbsoluteHttpUrl(std::string_view text);

// ---- One-shot facility -------------------------------------------------------------------------

struct WebRequest {
  std::u16string host;
  uint16_t port = 0;    // 443 for https, 80 for http, or the number given in the URL
  std::u16string path;  // everything from the first "/" after the host, query included
  bool secure = false;  // https
  std::u16string verb;  // the program always sets u"POST"
};

struct WebResponse {
  int32_t status = -1;  // -1 until a status line was read
  std::string body;     // the bytes as received
};

// Fills host, port, path and secure from an http or https URL; false when the URL is not one
// (the fields are then emptied).
bool SetRequestUrl(WebRequest& request, std::u16string_view url);
// Performs the request without a body and without a proxy; true exactly when a status was read
// (404 and 500 included).
bool SendWebRequest(const WebRequest& request, WebResponse& response);
// The body read as UTF-8, up to its first NUL character.
std::u16string DecodeBodyUtf8(const WebResponse& response);

// The http_post command: posts to the URL in `a2` and answers the response body as text; the empty
// string when a2 is not a string or no status was read.
UI::ScriptValue HttpPostCommand(const UI::ScriptValue& a2);

// ---- Download agent ----------------------------------------------------------------------------

// One progress notification. Kinds (they select how the record is filled): 0 the download failed,
// 1 the server answered 400 or more, 2 a chunk was written, 3 the download finished.
struct DownloadProgress {
  std::u16string url;
  std::u16string file;
  int32_t done = 0;      // bytes written so far (kinds 2 and 3), otherwise 0
  int32_t total = 0;     // the Content-Length, 0 when there is none; 0 for kind 1
  int32_t percent = 0;   // done * 100 / total for kinds 2 and 3 (0 when total is 0)
  bool hasProgress = false;  // kinds 2 and 3
  uint32_t userData = 0;
};

struct DownloadJob {
  std::u16string url;   // copied into every notification (and fetched by DownloadToFile(job))
  std::u16string file;  // the local file (a Windows or host path); copied into every notification
  std::function<void(const DownloadProgress&)> callback;  // may be empty
  uint32_t userData = 0;
  // The file is a 64-bit entry's: resolved, opened and removed with the file-system redirection off
  // (only those calls; the transfer runs with it on).
  bool nativeView = false;
};

// Time limits of a request; zero means no limit. The first four are WinHTTP's defaults.
struct HttpTimeouts {
  std::chrono::milliseconds resolve{0};
  std::chrono::milliseconds connect{60'000};
  std::chrono::milliseconds send{30'000};
  std::chrono::milliseconds receive{30'000};  // longest silence while waiting for or reading the answer
  // A transfer moving fewer than lowSpeedBytesPerSecond for lowSpeedTime in a row fails (a server that
  // sends a byte now and then is never silent for long, yet never finishes).
  uint32_t lowSpeedBytesPerSecond = 16;
  std::chrono::seconds lowSpeedTime{60};
};

// What a GET may keep; over a limit it fails (HRESULT_FROM_WIN32 of ERROR_FILE_TOO_LARGE, or of
// ERROR_DISK_FULL for the margin) and a file it was writing is removed.
struct BodyLimits {
  uint64_t memoryBytes = 32ull << 20;  // FetchToMemory; a configuration document is some 100 KB
  uint64_t fileBytes = 0x7FFFFFFF;     // DownloadToFile; progress counts bytes in 32 bits
  uint64_t freeSpaceMargin = 64ull << 20;  // a download never leaves less free on its file system
};

// The handle owners (defined privately by this folder): a session, a kept connection, one request.
class CWinHttpSession;
class CWinHttpConnect;
class CWinHttpRequest;

class CWinHttpAgent {
 public:
  // Opens the session with `userAgent` and reads the signed-in user's proxy settings from the machine
  // image (HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings).
  explicit CWinHttpAgent(std::string userAgent = "Mozilla/5.0");
  virtual ~CWinHttpAgent();
  CWinHttpAgent(const CWinHttpAgent&) = delete;
  CWinHttpAgent& operator=(const CWinHttpAgent&) = delete;

  // Hooks for derived agents.
  virtual void Reserved() {}
  virtual void OnConnectionOpened(CWinHttpConnect& connection) {}
  virtual void OnRequestOpened(CWinHttpRequest& request) {}
  // Called with the final status before the body is read; false skips the body.
  virtual bool AcceptStatus(CWinHttpRequest& request, int32_t status) { return true; }

  // A proxy that answers 407 is answered once with the signed-in user's own credentials (Windows'
  // Negotiate and NTLM); a proxy that still refuses fails the request with kProxyWantsPassword.
  //
  // GET into memory. A status of 400 or more is success with an empty body; `status` (optional)
  // receives the status (0 when none was read). A body shorter than its Content-Length, one broken
  // off, or one over BodyLimits::memoryBytes is a failure.
  HRESULT FetchToMemory(std::u16string_view url, std::string& body, int32_t* status = nullptr);
  // GET into the file (created or truncated). A status of 400 or more gives one kind 1 notification
  // and success without a file; a body shorter than its Content-Length gives E_FAIL, a kind 0
  // notification, and keeps the partial file; a body over the limits gives their error and a kind 0
  // notification, and removes the file. `job` may be null.
  HRESULT DownloadToFile(std::u16string_view url, std::u16string_view file, const DownloadJob* job);
  HRESULT DownloadToFile(const DownloadJob& job) { return DownloadToFile(job.url, job.file, &job); }

  // The path sent for `url`: an absolute http(s) URL connects (or keeps the connection to) its host
  // and port and gives its path without the query; anything else is taken below the base path of
  // the last absolute URL that connected.
  std::u16string ResolveRequestPath(std::u16string_view url);

  // Re-reads the proxy settings of the current machine image (the agent reads them once, when built).
  void ReloadProxySettings();
  void SetTimeouts(const HttpTimeouts& timeouts);
  const HttpTimeouts& Timeouts() const;
  void SetBodyLimits(const BodyLimits& limits);
  // False when the session could not be opened (every request then fails).
  bool IsSessionOpen() const;
  // What the customer needs before a bank server that takes only TLS 1.2 can be reached (which Windows
  // update, or a newer Windows), for the log and the support report; empty when the session offers
  // TLS 1.2 (always on Linux).
  std::string TlsAdvice() const;
  // What a failed request's result means for the customer: the proxy that wants a password, or a TLS
  // failure on a system without TLS 1.2 (TlsAdvice); empty for every other failure.
  std::string DescribeFailure(HRESULT result) const;
  // Forgets the kept connection and the session's TLS sessions (and DNS cache): the next request
  // connects and negotiates afresh. The program's agent does this whenever the browser's TLS session
  // cache is emptied (platform/inetcache).
  void EndBrowserSession();

  struct State;    // private to net/
  class GetSink;   // where a GET puts the answer (memory or file); private to net/

 private:
  HRESULT PerformGet(std::u16string_view url, GetSink& sink, int32_t* status);
  std::unique_ptr<State> state_;
};

// The program's agent: built on first use, lives until the process exits.
class AssistantHttpAgent final : public CWinHttpAgent {
 public:
  AssistantHttpAgent() : CWinHttpAgent("Mozilla/5.0") {}
};
CWinHttpAgent& AssistantHttp();

}  // namespace Kestrilon::Network
