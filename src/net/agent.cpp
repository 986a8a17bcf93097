// The download agent: one session for the life of the agent, one kept connection per host and port.
#include <algorithm>
#include <climits>
#include <filesystem>

#include "net/download_file.h"
#include "net/http.h"
#include "net/proxy_settings.h"
#include "net/transfer.h"
#include "net/url.h"
#include "net/winhttp_handles.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"

namespace Kestrilon::Network {
namespace {

constexpr uint32_t kFlagSecure = 0x00800000;  // WINHTTP_FLAG_SECURE

enum NotificationKind { kFailed = 0, kRefused = 1, kChunk = 2, kFinished = 3 };

void NotifyDownload(const DownloadJob* job, NotificationKind kind, int64_t amount, int64_t total) {
  if (!job) return;
  DownloadProgress progress;
  progress.url = job->url;
  progress.file = job->file;
  progress.userData = job->userData;
  progress.total = static_cast<int32_t>(std::clamp<int64_t>(total, 0, INT32_MAX));
  if (kind == kChunk || kind == kFinished) {
    progress.done = static_cast<int32_t>(std::clamp<int64_t>(amount, 0, INT32_MAX));
    // In 64 bits: done * 100 overflows 32 bits past 21,474,836 bytes.
    progress.percent = total > 0 ? static_cast<int32_t>(std::clamp<int64_t>(amount * 100 / total, 0, 100)) : 0;
    progress.hasProgress = true;
  }
  if (job->callback) job->callback(progress);
}

// A body that broke off (the server closed early, or went silent) is a failure, not a short success.
bool ShortBody(const TransferResult& result) {
  return result.contentLength >= 0 && static_cast<uint64_t>(result.contentLength) != result.bodyBytes;
}

}  // namespace

// Where a GET puts the final response: the transfer's status and data, then the outcome once the
// transfer is over (reached only when a status was read).
class CWinHttpAgent::GetSink {
 public:
  virtual ~GetSink() = default;
  virtual BodyAction OnStatus(int32_t status, int64_t contentLength) = 0;
  virtual bool OnData(const char* data, size_t size) = 0;
  virtual HRESULT Finish(const TransferResult& result) = 0;
};

namespace {

const HRESULT kTooLarge = Platform::HResultFromWin32(Platform::ERROR_FILE_TOO_LARGE);

// FetchToMemory: the body of an answer below 400, handed over whole at the end.
class MemorySink final : public CWinHttpAgent::GetSink {
 public:
  MemorySink(std::string& body, uint64_t limit) : body_(body), limit_(limit) {}
  BodyAction OnStatus(int32_t status, int64_t contentLength) override {
    readBody_ = status < 400;
    if (!readBody_) return BodyAction::Discard;
    tooLarge_ = contentLength > 0 && static_cast<uint64_t>(contentLength) > limit_;
    return tooLarge_ ? BodyAction::Abort : BodyAction::Read;
  }
  bool OnData(const char* data, size_t size) override {
    if (received_.size() + size > limit_) {
      tooLarge_ = true;
      return false;
    }
    received_.append(data, size);
    return true;
  }
  HRESULT Finish(const TransferResult& result) override {
    if (!readBody_) return Platform::S_OK;  // a refused status or a skipped body
    if (tooLarge_) return kTooLarge;       // the body stays empty, as for any failed fetch
    HRESULT outcome = Platform::S_OK;
    if (ShortBody(result)) {
      outcome = Platform::E_FAIL;
    } else if (result.error != 0) {
      outcome = Platform::HResultFromWin32(result.error);
    }
    body_ = std::move(received_);
    return outcome;
  }

 private:
  std::string& body_;
  const uint64_t limit_;
  std::string received_;
  bool readBody_ = false;
  bool tooLarge_ = false;
};

// DownloadToFile: the body written into the file as it arrives, with the job's notifications.
class FileSink final : public CWinHttpAgent::GetSink {
 public:
  FileSink(std::u16string_view file, const DownloadJob* job, const BodyLimits& limits)
      : output_(HostPath(file, job && job->nativeView), job && job->nativeView), job_(job), limits_(limits) {}
  BodyAction OnStatus(int32_t status, int64_t contentLength) override {
    if (status > 399) {
      NotifyDownload(job_, kRefused, status, 0);
      return BodyAction::Discard;
    }
    total_ = std::max<int64_t>(contentLength, 0);
    readBody_ = true;
    fileError_ = output_.Create();
    if (fileError_ == Platform::ERROR_SUCCESS) fileError_ = RoomFor(static_cast<uint64_t>(total_));
    return fileError_ == Platform::ERROR_SUCCESS ? BodyAction::Read : BodyAction::Abort;
  }
  bool OnData(const char* data, size_t size) override {
    if (fileError_ = RoomFor(done_ + size); fileError_ != Platform::ERROR_SUCCESS) return false;
    if (fileError_ = output_.Write(data, size); fileError_ != Platform::ERROR_SUCCESS) return false;
    done_ += size;
    NotifyDownload(job_, kChunk, static_cast<int64_t>(done_), total_);
    return true;
  }
  HRESULT Finish(const TransferResult& result) override {
    if (!readBody_) return Platform::S_OK;  // a refused status or a skipped body
    if (fileError_ == Platform::ERROR_SUCCESS) fileError_ = output_.Close();
    HRESULT outcome = Platform::S_OK;
    if (fileError_ != Platform::ERROR_SUCCESS) {
      outcome = Platform::HResultFromWin32(fileError_);
    } else if (total_ != 0 && static_cast<uint64_t>(total_) != done_) {
      outcome = Platform::E_FAIL;  // the partial file stays; callers check what they downloaded
    } else if (result.error != 0 && !result.stoppedBySink) {
      outcome = Platform::HResultFromWin32(result.error);
    }
    if (overLimit_) output_.Remove();  // a refused body is not kept, not even in part
    if (Platform::Failed(outcome)) {
      NotifyDownload(job_, kFailed, outcome, total_);
    } else {
      NotifyDownload(job_, kFinished, static_cast<int64_t>(done_), total_);
    }
    return outcome;
  }

 private:
  static std::filesystem::path HostPath(std::u16string_view file, bool nativeView) {
    const Platform::FsRedirectionOff native(nativeView);
    return Platform::ToHostPath(file);
  }

  // Whether the file may grow to `size` bytes: within the cap, and leaving the margin free on its file
  // system (the space already written counts as the file's own).
  int32_t RoomFor(uint64_t size) {
    if (size > limits_.fileBytes) {
      overLimit_ = true;
      return Platform::ERROR_FILE_TOO_LARGE;
    }
    if (!output_.IsRegular() || size <= done_) return Platform::ERROR_SUCCESS;
    std::error_code error;
    const std::filesystem::space_info space = output_.Space(error);
    if (!error && space.available < size - done_ + limits_.freeSpaceMargin) {
      overLimit_ = true;
      return Platform::ERROR_DISK_FULL;
    }
    return Platform::ERROR_SUCCESS;
  }

  DownloadFile output_;
  const DownloadJob* job_;
  const BodyLimits limits_;
  bool overLimit_ = false;
  int32_t fileError_ = Platform::ERROR_SUCCESS;
  int64_t total_ = 0;
  uint64_t done_ = 0;
  bool readBody_ = false;
};

}  // namespace

struct CWinHttpAgent::State {
  std::string userAgent;
  uint32_t requestFlags = 0;
  AutoProxySession autoProxy;
  CWinHttpSession session;
  CWinHttpConnect connection;
  std::u16string connectedHost;
  std::u16string basePath;
  uint16_t connectedPort = 0;
  ProxySettings proxy;
  HttpTimeouts timeouts;
  BodyLimits limits;

  bool EnsureConnection(CWinHttpAgent& agent, const std::u16string& host, uint16_t port) {
    if (connection.IsOpen() && host == connectedHost && port == connectedPort) return true;
    connection.Close();
    basePath.clear();
    if (host.empty() || !connection.Open(session, host, port)) {
      connectedHost.clear();
      connectedPort = 0;
      return false;
    }
    agent.OnConnectionOpened(connection);
    connectedHost = host;
    connectedPort = port;
    return true;
  }

  // The URL a request on the kept connection goes to.
  std::string RequestUrlFor(const std::u16string& path) const {
    return RequestUrl(requestFlags & kFlagSecure, Platform::ToUtf8(connectedHost), connectedPort, Platform::ToUtf8(path));
  }

  // The browser's automatic settings' choice (detection, then the script) where they answer, else the
  // session's named proxy.
  std::string ProxyFor(const std::string& url) {
    if (std::optional<std::string> chosen = autoProxy.ProxyFor(url)) return *chosen;
    return NamedProxyFor(proxy, url);
  }
};

CWinHttpAgent::CWinHttpAgent(std::string userAgent) : state_(std::make_unique<State>()) {
  state_->userAgent = std::move(userAgent);
  ReloadProxySettings();
}

CWinHttpAgent::~CWinHttpAgent() {
  state_->connection.Close();
  state_->session.Close();
  state_->connectedHost.clear();
  state_->basePath.clear();
}

void CWinHttpAgent::ReloadProxySettings() {
  state_->proxy = ReadUserProxySettings();
  state_->autoProxy.Reset(state_->proxy, state_->timeouts);
  EndBrowserSession();  // the named proxy is the session's
}

void CWinHttpAgent::SetTimeouts(const HttpTimeouts& timeouts) {
  state_->timeouts = timeouts;
  state_->autoProxy.Reset(state_->proxy, timeouts);  // scripts are fetched within these limits too
}
void CWinHttpAgent::SetBodyLimits(const BodyLimits& limits) { state_->limits = limits; }
const HttpTimeouts& CWinHttpAgent::Timeouts() const { return state_->timeouts; }
bool CWinHttpAgent::IsSessionOpen() const { return state_->session.IsOpen(); }

std::string CWinHttpAgent::TlsAdvice() const { return state_->session.TlsAdvice(); }

std::string CWinHttpAgent::DescribeFailure(HRESULT result) const {
  if (result == kProxyWantsPassword)
    return "代理服务器要求输入用户名和密码（HTTP 407），不接受当前登录用户的凭据：请在浏览器的代理设置中确认或向网络管理员询问";
  const bool tls = result == Platform::HResultFromWin32(Platform::ERROR_WINHTTP_SECURE_FAILURE) ||
                   result == Platform::HResultFromWin32(Platform::ERROR_WINHTTP_SECURE_CHANNEL_ERROR);
  return tls ? TlsAdvice() : std::string();
}

void CWinHttpAgent::EndBrowserSession() {
  state_->connection.Close();
  state_->connectedHost.clear();
  state_->connectedPort = 0;
  state_->basePath.clear();
  state_->session.Close();  // the session holds the TLS sessions: a new one starts empty
  state_->session.Open(Platform::ToUtf16(state_->userAgent), Platform::ToUtf16(state_->proxy.proxyServer),
                       Platform::ToUtf16(state_->proxy.bypassList));
}

std::u16string CWinHttpAgent::ResolveRequestPath(std::u16string_view url) {
  if (!IsHttpUrl(url)) return state_->basePath + std::u16string(url);
  UrlParts parts = CrackUrl(Platform::ToUtf8(url));
  std::u16string host = Platform::ToUtf16(parts.host);
  std::u16string path = Platform::ToUtf16(parts.path);
  if (state_->EnsureConnection(*this, host, parts.port)) {
    state_->basePath = path;
    state_->requestFlags = parts.scheme == "https" ? kFlagSecure : 0;
  }
  return path;  // the query and the fragment are not sent
}

HRESULT CWinHttpAgent::FetchToMemory(std::u16string_view url, std::string& body, int32_t* status) {
  MemorySink sink(body, state_->limits.memoryBytes);
  return PerformGet(url, sink, status);
}

HRESULT CWinHttpAgent::DownloadToFile(std::u16string_view url, std::u16string_view file, const DownloadJob* job) {
  FileSink sink(file, job, state_->limits);
  return PerformGet(url, sink, nullptr);
}

HRESULT CWinHttpAgent::PerformGet(std::u16string_view url, GetSink& sink, int32_t* statusOut) {
  if (statusOut) *statusOut = 0;
  std::u16string path = ResolveRequestPath(url);
  CWinHttpRequest request;
  // Without a connection there is no request to send, as with a null connection handle.
  if (!state_->connection.IsOpen() || !request.Open(state_->connection))
    return Platform::HResultFromWin32(Platform::ERROR_INVALID_HANDLE);
  OnRequestOpened(request);

  TransferSettings settings;
  settings.url = state_->RequestUrlFor(path);
  settings.userAgent = state_->userAgent;
  settings.timeouts = state_->timeouts;
  settings.proxyFor = [this](const std::string& target) { return state_->ProxyFor(target); };

  TransferSink transfer;
  transfer.onStatus = [&](int32_t status, int64_t contentLength) {
    return AcceptStatus(request, status) ? sink.OnStatus(status, contentLength) : BodyAction::Abort;
  };
  transfer.onData = [&](const char* data, size_t size) { return sink.OnData(data, size); };

  TransferResult result = RunTransfer(state_->session, request, settings, transfer);
  if (statusOut) *statusOut = result.statusRead ? result.status : 0;
  // The proxy refused: no answer of the server's, and a failure that says what the proxy wants.
  if (result.proxyWantsPassword) return kProxyWantsPassword;
  if (!result.statusRead) {
    // Send and receive errors, before any status: no notification.
    return Platform::HResultFromWin32(result.error ? result.error : ERROR_WINHTTP_INTERNAL_ERROR);
  }
  return sink.Finish(result);
}

}  // namespace Kestrilon::Network
