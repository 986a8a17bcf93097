// The test servers' HTTP side, over test_socket.h and, for HTTPS, test_tls.h.
#include "support/http_test_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/test_socket.h"
#include "support/test_tls.h"

namespace Kestrilon::Testing {
namespace {

// The unsigned char casts keep std::tolower defined for bytes above 127.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// ---- Connections ---------------------------------------------------------------------------------

// Whether the service is stopping: a wait on a socket looks at it ten times a second, as Wine does not
// wake a blocked receive when another thread shuts the socket down.
using StopCheck = std::function<bool()>;

// Waits until the socket can be read; false when the service stops first.
bool AwaitReadable(SocketId socket, const StopCheck& stopping) {
  // Checks the stop flag between 100 ms waits, so a stop is seen within about a tenth of a second.
  while (!stopping())
    if (WaitReadable({socket}, 100)[0]) return true;
  return false;
}

// One accepted connection: plain or TLS.
class Stream {
 public:
  Stream(SocketId socket, std::unique_ptr<TlsConnection> tls, StopCheck stopping)
      : socket_(socket), tls_(std::move(tls)), stopping_(std::move(stopping)) {}
  long Read(char* buffer, size_t size) {
    // TLS reads go straight to the connection without the stop poll; plain reads return -1 on
    // stop, which callers treat like a closed peer.
    if (tls_) return tls_->Read(buffer, size);
    return AwaitReadable(socket_, stopping_) ? ReceiveSome(socket_, buffer, size) : -1;
  }
  bool Write(const char* data, size_t size) { return tls_ ? tls_->Write(data, size) : SendAll(socket_, data, size); }
  bool Write(std::string_view text) { return Write(text.data(), text.size()); }

 private:
  SocketId socket_;
  std::unique_ptr<TlsConnection> tls_;
  StopCheck stopping_;
};

// Accepts on loopback and runs each connection on its own thread; Stop wakes and joins them all.
class TcpService {
 public:
  using ConnectionHandler = std::function<void(SocketId socket, int number)>;

  ~TcpService() { Stop(); }

  // When listening fails no thread is started, so a later Stop finds acceptor_ not joinable and
  // returns at once.
  bool Start(ConnectionHandler handler) {
    PrepareSockets();
    listener_ = ListenOnLoopback(port_);
    if (!listener_.IsOpen()) return false;
    stopping_ = false;
    handler_ = std::move(handler);
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

  void Stop() {
    // Makes Stop safe to call twice, as the destructor does after an explicit Stop.
    if (!acceptor_.joinable()) return;
    {
      std::lock_guard guard(lock_);
      // Setting the flag and shutting down every tracked socket under one lock means neither
      // AcceptLoop nor Track can add a socket that Stop then misses.
      stopping_ = true;
      for (SocketId socket : open_) ShutdownSocket(socket);
    }
    // Wakes any Wait so delayed responses end early.
    stopped_.notify_all();
    acceptor_.join();
    // Threads are moved out under the lock but joined outside it, because finishing handlers call
    // Untrack, which takes lock_; joining while holding it would deadlock.
    std::list<std::thread> threads;
    {
      std::lock_guard guard(lock_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
    listener_.Reset();
  }

  // Registers a socket to be shut down by Stop (for the proxy's outgoing side).
  bool Track(SocketId socket) {
    std::lock_guard guard(lock_);
    if (stopping_) return false;
    open_.insert(socket);
    return true;
  }
  void Untrack(SocketId socket) {
    std::lock_guard guard(lock_);
    open_.erase(socket);
  }
  // Sleeps, or returns false at once when the service stops.
  bool Wait(std::chrono::milliseconds delay) {
    std::unique_lock guard(lock_);
    // The predicate returns true when stopping, so the negation makes Wait true only if the full
    // delay passed.
    return !stopped_.wait_for(guard, delay, [this] { return stopping_; });
  }

  uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_; }

 bool Stopping() {
    std::lock_guard guard(lock_);
    return stopping_;
  }

 private:

  void AcceptLoop() {
    while (AwaitReadable(listener_.Get(), [this] { return Stopping(); })) {
      TestSocket accepted = AcceptConnection(listener_.Get());
      if (!accepted.IsOpen()) continue;
      std::lock_guard guard(lock_);
      // A connection accepted while stopping is not given a thread.
      if (stopping_) return;
      const SocketId socket = accepted.Get();
      open_.insert(socket);
      // Connection numbers start at 1 and follow accept order.
      int number = ++accepted_;
      threads_.emplace_back([this, connection = std::make_shared<TestSocket>(std::move(accepted)), number] {
        handler_(connection->Get(), number);
        // Untracking before Reset keeps Stop from shutting down a descriptor number that has been
        // closed and possibly reused.
        Untrack(connection->Get());
        connection->Reset();
      });
    }
  }

  TestSocket listener_;
  uint16_t port_ = 0;
  ConnectionHandler handler_;
  std::thread acceptor_;
  std::mutex lock_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::set<SocketId> open_;
  std::list<std::thread> threads_;
  std::atomic<int> accepted_{0};
};

// Reads one request head (through the blank line) into `head`, keeping what follows in `pending`.
bool ReadHead(Stream& stream, std::string& pending, std::string& head) {
  for (;;) {
    // head keeps the last header line's CRLF but not the blank line; any body or pipelined next
    // request stays in pending.
    size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = pending.substr(0, end + 2);
      pending.erase(0, end + 4);
      return true;
    }
    // Gives up once more than 1 MiB is buffered without a blank line.
    if (pending.size() > 1 << 20) return false;
    char buffer[16 * 1024];
    long got = stream.Read(buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<size_t>(got));
  }
}

// Splits "GET /x HTTP/1.1\r\nName: value\r\n..." into its parts.
bool ParseHead(const std::string& head, std::string& requestLine, std::vector<std::pair<std::string, std::string>>& headers) {
  // Every header line in head ends in CRLF, which ReadHead guarantees; "GET / HTTP/1.1\r\nHost:
  // x\r\n" yields the request line and the pair ("Host", "x").
  size_t lineEnd = head.find("\r\n");
  requestLine = head.substr(0, lineEnd);
  size_t at = lineEnd + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    std::string line = head.substr(at, end - at);
    at = end + 2;
    size_t colon = line.find(':');
    // One line without a colon fails the whole head.
    if (colon == std::string::npos) return false;
    // Only leading spaces and tabs are trimmed; trailing ones stay in the value.
    size_t valueStart = line.find_first_not_of(" \t", colon + 1);
    headers.emplace_back(line.substr(0, colon), valueStart == std::string::npos ? "" : line.substr(valueStart));
  }
  return !requestLine.empty();
}

std::string FindHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  // The first match wins; an absent header reads as empty, the same as an empty one, which
  // HasHeader tells apart.
  for (const auto& [key, value] : headers)
    if (EqualsNoCase(key, name)) return value;
  return {};
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Status codes not listed get the generic phrase "Status".
    default: return "Status";
  }
}

}  // namespace

// ---- Requests and generated bodies -------------------------------------------------------------

std::string TestHttpRequest::Header(std::string_view name) const { return FindHeader(headers, name); }

bool TestHttpRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return EqualsNoCase(header.first, name); });
}

namespace {
// The generated body repeats every 26 * 251 bytes: not a power of two, so a misplaced chunk shows.
constexpr uint64_t kGeneratedPeriod = 26 * 251;

const std::string& GeneratedPeriod() {
  static const std::string period = [] {
    std::string bytes(kGeneratedPeriod, '\0');
    // Byte i is 'a' + (7i + i/251) mod 26: byte 0 is 'a', byte 1 is 'h', byte 251 is 'q'.
    for (uint64_t i = 0; i < kGeneratedPeriod; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
  }();
  return period;
}

void FillGenerated(uint64_t offset, char* out, size_t size) {
  const std::string& period = GeneratedPeriod();
  while (size > 0) {
    // Copies across period boundaries in pieces: offset 6520 with size 10 copies 6 bytes from
    // 6520, then 4 from 0.
    size_t at = static_cast<size_t>(offset % kGeneratedPeriod);
    size_t piece = std::min<size_t>(size, kGeneratedPeriod - at);
    std::memcpy(out, period.data() + at, piece);
    out += piece;
    offset += piece;
    size -= piece;
  }
}
}  // namespace

// Equals GeneratedBody(n)[offset] for any offset below n, so tests can check bytes of a long body
// without building it.
char GeneratedBodyByte(uint64_t offset) { return GeneratedPeriod()[offset % kGeneratedPeriod]; }

std::string GeneratedBody(uint64_t size) {
  std::string body(size, '\0');
  FillGenerated(0, body.data(), body.size());
  return body;
}

// ---- Server ------------------------------------------------------------------------------------

struct HttpTestServer::Impl {
  std::optional<TestTlsIdentity> identity;
  std::unique_ptr<TlsServerContext> tls;
  TcpService service;
  mutable std::mutex lock;
  std::map<std::string, TestHttpHandler> routes;
  std::vector<TestHttpRequest> requests;

  void Serve(SocketId socket, int number) {
    std::unique_ptr<TlsConnection> secured;
    if (tls && !(secured = tls->Accept(socket))) return;  // the client refused our certificate, or went away
    Stream stream(socket, std::move(secured), [this] { return service.Stopping(); });
    std::string pending;
    for (;;) {
      std::string head;
      if (!ReadHead(stream, pending, head)) return;
      TestHttpRequest request;
      std::string requestLine;
      if (!ParseHead(head, requestLine, request.headers)) return;
      size_t space1 = requestLine.find(' ');
      // The method runs to the first space and the version follows the last; a line with only one
      // space has space2 equal to space1 and is dropped.
      size_t space2 = requestLine.rfind(' ');
      if (space1 == std::string::npos || space2 <= space1) return;
      request.method = requestLine.substr(0, space1);
      request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
      std::string version = requestLine.substr(space2 + 1);
      std::string origin = request.target;
      if (origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0) {  // absolute form
        size_t slash = origin.find('/', origin.find("//") + 2);
        origin = slash == std::string::npos ? "/" : origin.substr(slash);
      }
      size_t question = origin.find('?');
      request.path = origin.substr(0, question);
      request.query = question == std::string::npos ? "" : origin.substr(question + 1);
      request.connection = number;
      // A missing or non-numeric Content-Length parses as 0, so such requests carry no body.
      uint64_t bodyLength = std::strtoull(request.Header("Content-Length").c_str(), nullptr, 10);
      while (pending.size() < bodyLength) {
        char buffer[16 * 1024];
        long got = stream.Read(buffer, sizeof buffer);
        if (got <= 0) return;
        pending.append(buffer, static_cast<size_t>(got));
      }
      request.body = pending.substr(0, bodyLength);
      // Bytes past the body stay in pending for the next request on this connection.
      pending.erase(0, bodyLength);

      TestHttpHandler handler;
      {
        std::lock_guard guard(lock);
        // The request is recorded before its handler runs, and the handler is copied out so it
        // runs without the lock.
        requests.push_back(request);
        auto route = routes.find(request.path);
        if (route != routes.end()) handler = route->second;
      }
      TestHttpResponse response;
      if (handler) {
        handler(request, response);
      } else {
        response.status = 404;
        response.body = "not found";
      }
      // Anything but HTTP/1.1 closes after one response; Respond may also clear keepAlive.
      bool keepAlive = version == "HTTP/1.1" && !EqualsNoCase(request.Header("Connection"), "close");
      if (!Respond(stream, request, response, keepAlive) || !keepAlive) return;
    }
  }

  // Sends the response; answers whether the connection can carry another request.
  bool Respond(Stream& stream, const TestHttpRequest& request, const TestHttpResponse& response, bool& keepAlive) {
    // A delay cut short by Stop ends the connection with no response.
    if (response.delayBeforeResponse.count() > 0 && !service.Wait(response.delayBeforeResponse)) return false;
    // A nonzero generatedLength takes precedence and the body string is ignored.
    uint64_t length = response.generatedLength ? response.generatedLength : response.body.size();
    uint64_t announced = response.announcedLength.value_or(length);
    // Without Content-Length, with an announced length that differs, or on request, the connection
    // closes after the response; announcing 100 for a 50-byte body sends 50 bytes and then closes.
    if (!response.sendContentLength || announced != length || response.closeConnection) keepAlive = false;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (response.sendContentLength) head += "Content-Length: " + std::to_string(announced) + "\r\n";
    if (!keepAlive) head += "Connection: close\r\n";
    head += "\r\n";
    if (!stream.Write(head)) return false;
    // HEAD gets the full head, including Content-Length, but no body.
    if (request.method == "HEAD") return true;
    // A chunk size of zero is raised to one byte per write.
    size_t chunk = std::max<size_t>(response.chunkSize, 1);
    std::string buffer;
    for (uint64_t sent = 0; sent < length;) {
      // Delays fall only between writes, never before the first.
      if (sent > 0 && response.delayBetweenChunks.count() > 0 && !service.Wait(response.delayBetweenChunks)) return false;
      size_t size = static_cast<size_t>(std::min<uint64_t>(chunk, length - sent));
      const char* data;
      if (response.generatedLength) {
        buffer.resize(size);
        // Generated bytes are taken at the body offset, so each chunk continues the pattern where
        // the previous one ended.
        FillGenerated(sent, buffer.data(), size);
        data = buffer.data();
      } else {
        data = response.body.data() + sent;
      }
      if (!stream.Write(data, size)) return false;
      sent += size;
    }
    return true;
  }
};

HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>()) {}
HttpTestServer::HttpTestServer(TestTlsIdentity identity) : impl_(std::make_unique<Impl>()) {
  impl_->identity = std::move(identity);
}
HttpTestServer::~HttpTestServer() { Stop(); }

void HttpTestServer::Route(const std::string& path, TestHttpHandler handler) {
  std::lock_guard guard(impl_->lock);
  impl_->routes[path] = std::move(handler);
}

bool HttpTestServer::Start() {
  // The TLS context is made at Start; failing to make it returns false before anything listens.
  if (impl_->identity && !(impl_->tls = MakeTlsServerContext(*impl_->identity))) return false;
  return impl_->service.Start([this](SocketId socket, int number) { impl_->Serve(socket, number); });
}

void HttpTestServer::Stop() { impl_->service.Stop(); }
uint16_t HttpTestServer::Port() const { return impl_->service.Port(); }
bool HttpTestServer::IsSecure() const { return impl_->identity.has_value(); }

std::string HttpTestServer::Url(std::string_view pathAndQuery) const {
  return std::string(IsSecure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) + std::string(pathAndQuery);
}

// Counts every accepted connection, including ones closed before any request.
int HttpTestServer::ConnectionCount() const { return impl_->service.Accepted(); }

std::vector<TestHttpRequest> HttpTestServer::Requests() const {
  std::lock_guard guard(impl_->lock);
  return impl_->requests;
}

void HttpTestServer::ClearRequests() {
  std::lock_guard guard(impl_->lock);
  impl_->requests.clear();
}

// ---- Proxy -------------------------------------------------------------------------------------

struct HttpTestProxy::Impl {
  TcpService service;
  mutable std::mutex lock;
  std::vector<std::string> requestLines;

  // Copies bytes both ways until either side closes.
  void Pump(SocketId a, SocketId b, std::string_view initialToB) {
    // Bytes the client already sent beyond the head go upstream first.
    if (!initialToB.empty() && !SendAll(b, initialToB.data(), initialToB.size())) return;
    std::vector<char> buffer(64 * 1024);
    const std::vector<SocketId> ends{a, b};
    while (!service.Stopping()) {
      // Polls both ends in 100 ms slices so a stop is noticed; end of stream or a failed send on
      // either side ends the relay.
      const std::vector<bool> ready = WaitReadable(ends, 100);
      for (int i = 0; i < 2; ++i) {
        if (!ready[i]) continue;
        const long got = ReceiveSome(ends[i], buffer.data(), buffer.size());
        if (got <= 0 || !SendAll(ends[1 - i], buffer.data(), static_cast<size_t>(got))) return;
      }
    }
  }

  void Relay(SocketId client, int number) {
    Stream stream(client, nullptr, [this] { return service.Stopping(); });
    std::string pending, head, requestLine;
    std::vector<std::pair<std::string, std::string>> headers;
    if (!ReadHead(stream, pending, head) || !ParseHead(head, requestLine, headers)) return;
    {
      std::lock_guard guard(lock);
      // The line is recorded as soon as it parses, even when the request is then refused with 400
      // or 502.
      requestLines.push_back(requestLine);
    }
    size_t space1 = requestLine.find(' ');
    size_t space2 = requestLine.rfind(' ');
    if (space1 == std::string::npos || space2 <= space1) return;
    std::string method = requestLine.substr(0, space1);
    std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    std::string version = requestLine.substr(space2 + 1);

    std::string authority, path = "/";
    if (method == "CONNECT") {
      authority = target;
    } else if (target.rfind("http://", 0) == 0) {
      size_t slash = target.find('/', 7);
      authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
      if (slash != std::string::npos) path = target.substr(slash);
    } else {
      stream.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    size_t colon = authority.rfind(':');
    std::string host = authority.substr(0, colon);
    // Without a colon the port is 80, for CONNECT as well; "host:443" gives host "host" and port
    // 443.
    uint16_t port = colon == std::string::npos ? 80 : static_cast<uint16_t>(std::stoi(authority.substr(colon + 1)));
    TestSocket upstream = ConnectTo(host, port);
    // Track fails once the service is stopping, and the client then gets 502.
    if (!upstream.IsOpen() || !service.Track(upstream.Get())) {
      stream.Write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (method == "CONNECT") {
      stream.Write("HTTP/1.1 200 Connection established\r\n\r\n");
      // Bytes that followed the CONNECT head are forwarded before the tunnel starts pumping.
      Pump(client, upstream.Get(), pending);
    } else {
      // One request per proxy connection, so every request is seen (and counted) here.
      std::string forwarded = method + " " + path + " " + version + "\r\n";
      for (const auto& [name, value] : headers)
        if (!EqualsNoCase(name, "Proxy-Connection") && !EqualsNoCase(name, "Connection")) forwarded += name + ": " + value + "\r\n";
      forwarded += "Connection: close\r\n\r\n" + pending;
      Pump(client, upstream.Get(), forwarded);
    }
    // The upstream socket is untracked only after the relay ends, so a Stop during the relay shuts
    // it down.
    service.Untrack(upstream.Get());
  }
};

HttpTestProxy::HttpTestProxy() : impl_(std::make_unique<Impl>()) {}
HttpTestProxy::~HttpTestProxy() { Stop(); }
bool HttpTestProxy::Start() {
  return impl_->service.Start([this](SocketId socket, int number) { impl_->Relay(socket, number); });
}
void HttpTestProxy::Stop() { impl_->service.Stop(); }
uint16_t HttpTestProxy::Port() const { return impl_->service.Port(); }
std::string HttpTestProxy::Address() const {
#ifdef _WIN32
  // By name: Wine sends a proxy whose host name equals the server's the request in origin form.
  return "localhost:" + std::to_string(Port());
#else
  return "127.0.0.1:" + std::to_string(Port());
#endif
}
// Counts every request line received, including refused ones.
int HttpTestProxy::RelayCount() const {
  std::lock_guard guard(impl_->lock);
  return static_cast<int>(impl_->requestLines.size());
}
std::vector<std::string> HttpTestProxy::RelayedRequestLines() const {
  std::lock_guard guard(impl_->lock);
  return impl_->requestLines;
}

}  // namespace Kestrilon::Testing
