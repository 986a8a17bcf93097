// Proxy auto-configuration scripts.
//
// The script is fetched with the session's own client, bounded like every request, and kept per address
// for the life of the process (a failed fetch is tried again next time). It runs in an embedded
// JavaScript engine (duktape), one engine per evaluation, with the helper functions scripts expect
// (shExpMatch, isInNet, dnsResolve, ...). The engine has no time limit of its own, so each evaluation
// runs in a copy of the process, ended after 5 s, on a heap of at most 32 MiB; a script that passes
// either limit counts as one that cannot be run, from then on. Nothing here touches the process
// environment, so other threads may read it at any time.
#include <duktape.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "net/proxy_settings.h"
#include "net/transfer.h"
#include "net/winhttp_handles.h"
#include "platform/connection/connection.h"
#include "platform/dns/dns.h"
#include "platform/fd/fd.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace Kestrilon::Network {
namespace {

constexpr size_t kMaxScriptBytes = 1024 * 1024;
constexpr std::chrono::milliseconds kScriptTimeLimit{5'000};
constexpr size_t kScriptHeapLimit = 32 << 20;
constexpr size_t kMaxAnswerBytes = 64 * 1024;

// The helpers of the proxy auto-configuration language, over the two native ones (dnsResolve and
// myIpAddress) below.
constexpr const char* kHelpers = R"js(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host).toLowerCase(); domain = String(domain).toLowerCase();
  return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host).toLowerCase(); hostdom = String(hostdom).toLowerCase();
  return host == hostdom || hostdom.lastIndexOf(host + '.', 0) == 0;
}
function isResolvable(host) { return dnsResolve(host) !== null; }
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function __ipv4(text) {
  var parts = String(text).split('.');
  if (parts.length != 4) return null;
  var value = 0;
  for (var i = 0; i < 4; i++) {
    if (!/^\d{1,3}$/.test(parts[i]) || Number(parts[i]) > 255) return null;
    value = value * 256 + Number(parts[i]);
  }
  return value;
}
function isInNet(host, pattern, mask) {
  var address = __ipv4(host);
  if (address === null) { var resolved = dnsResolve(host); address = resolved === null ? null : __ipv4(resolved); }
  var net = __ipv4(pattern), bits = __ipv4(mask);
  if (address === null || net === null || bits === null) return false;
  for (var i = 0; i < 4; i++) {
    var unit = Math.pow(256, 3 - i);
    var a = Math.floor(address / unit) % 256, n = Math.floor(net / unit) % 256, m = Math.floor(bits / unit) % 256;
    if ((a & m) != (n & m)) return false;
  }
  return true;
}
function shExpMatch(text, pattern) {
  var expression = String(pattern).replace(/[.+^${}()|[\]\\\/]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + expression + '$').test(String(text));
}
function __now(args) {
  var gmt = args.length > 0 && args[args.length - 1] === 'GMT';
  return { date: new Date(), gmt: gmt, count: gmt ? args.length - 1 : args.length };
}
function __inRange(value, low, high) { return low <= high ? value >= low && value <= high : value >= low || value <= high; }
function weekdayRange() {
  var days = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'], now = __now(arguments);
  var day = now.gmt ? now.date.getUTCDay() : now.date.getDay();
  var low = days.indexOf(arguments[0]), high = now.count > 1 ? days.indexOf(arguments[1]) : low;
  return low >= 0 && high >= 0 && __inRange(day, low, high);
}
function dateRange() {
  var months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
  var now = __now(arguments), d = now.date;
  var today = { day: now.gmt ? d.getUTCDate() : d.getDate(), month: now.gmt ? d.getUTCMonth() : d.getMonth(),
                year: now.gmt ? d.getUTCFullYear() : d.getFullYear() };
  var bounds = [];
  for (var i = 0; i < now.count; i++) {
    var a = arguments[i];
    if (typeof a === 'string') bounds.push({ month: months.indexOf(a) });
    else if (a > 31) bounds.push({ year: a });
    else bounds.push({ day: a });
  }
  function key(bound, fill) {
    return (bound.year !== undefined ? bound.year : fill.year) * 10000 +
           (bound.month !== undefined ? bound.month : fill.month) * 100 + (bound.day !== undefined ? bound.day : fill.day);
  }
  var half = bounds.length > 1 ? bounds.length / 2 : 1;
  var low = {}, high = {};
  for (var j = 0; j < half; j++) for (var k in bounds[j]) low[k] = bounds[j][k];
  for (var j2 = bounds.length > 1 ? half : 0; j2 < bounds.length; j2++) for (var k2 in bounds[j2]) high[k2] = bounds[j2][k2];
  var t = key(today, today);
  return __inRange(t, key(low, today), key(high, today));
}
function timeRange() {
  var now = __now(arguments), d = now.date, n = now.count, a = arguments;
  var h = now.gmt ? d.getUTCHours() : d.getHours(), m = now.gmt ? d.getUTCMinutes() : d.getMinutes();
  var s = now.gmt ? d.getUTCSeconds() : d.getSeconds(), t = h * 3600 + m * 60 + s;
  if (n == 1) return h == a[0];
  if (n == 2) return __inRange(h, a[0], a[1]);
  if (n == 4) return __inRange(t, a[0] * 3600 + a[1] * 60, a[2] * 3600 + a[3] * 60 + 59);
  if (n == 6) return __inRange(t, a[0] * 3600 + a[1] * 60 + a[2], a[3] * 3600 + a[4] * 60 + a[5]);
  return false;
}
)js";

// dnsResolve(host): the host's first IPv4 address as text, null when it has none.
duk_ret_t DnsResolve(duk_context* context) {
  const std::optional<std::string> address = Platform::LookUpFirstIPv4Address(duk_safe_to_string(context, 0));
  if (address) {
    duk_push_string(context, address->c_str());
  } else {
    duk_push_null(context);
  }
  return 1;
}

// myIpAddress(): the first IPv4 address of an interface other than loopback, else 127.0.0.1.
duk_ret_t MyIpAddress(duk_context* context) {
  duk_push_string(context, Platform::LocalIPv4Address().c_str());
  return 1;
}

struct HeapDeleter {
  void operator()(duk_context* context) const { duk_destroy_heap(context); }
};
using Heap = std::unique_ptr<duk_context, HeapDeleter>;

// The engine's heap: one block taken before the copy of the process starts, so that the copy allocates
// nothing else (another thread may have held the allocator's lock when the copy was made). Pieces are
// cut from it in size classes (multiples of 16 bytes up to 1 KiB, powers of two above) and a piece the
// engine frees goes on its class's free list for the next request of that class, so a script that makes
// and drops objects (a regular expression per shExpMatch call) runs on what it frees. A script that holds
// more than kScriptHeapLimit at once cannot be run (the engine collects garbage, then throws a RangeError).
class ScriptArena {
 public:
  ScriptArena() : block_(new (std::nothrow) char[kScriptHeapLimit]) {}

  void* Allocate(size_t size) {
    if (size == 0 || size > kScriptHeapLimit) return nullptr;
    const unsigned sizeClass = ClassOf(size);
    if (void* reused = PopFree(sizeClass)) return reused;
    const size_t need = kHeader + CapacityOf(sizeClass);
    if (block_ && need <= kScriptHeapLimit - used_) {
      char* start = block_.get() + used_;
      used_ += need;
      std::memcpy(start, &sizeClass, sizeof sizeClass);
      return start + kHeader;
    }
    // The block is all handed out: a free piece of a larger class will do.
    for (unsigned larger = sizeClass + 1; larger < kClasses; ++larger)
      if (void* reused = PopFree(larger)) return reused;
    return nullptr;
  }

  void Release(void* piece) {
    if (piece == nullptr) return;
    const unsigned sizeClass = ClassOfPiece(piece);
    std::memcpy(piece, &free_[sizeClass], sizeof(void*));
    free_[sizeClass] = piece;
  }

  // As realloc: the piece stays as it was when no room can be had.
  void* Reallocate(void* piece, size_t size) {
    if (piece == nullptr) return Allocate(size);
    if (size == 0) {
      Release(piece);
      return nullptr;
    }
    const size_t capacity = CapacityOf(ClassOfPiece(piece));
    // Kept where it fits, unless it shrank to less than half (then a smaller piece frees the room).
    if (size <= capacity && (capacity <= kSmallLimit || size > capacity / 2)) return piece;
    void* moved = Allocate(size);
    if (moved == nullptr) return size <= capacity ? piece : nullptr;
    std::memcpy(moved, piece, std::min(size, capacity));
    Release(piece);
    return moved;
  }

  static void* Alloc(void* arena, size_t size) { return static_cast<ScriptArena*>(arena)->Allocate(size); }
  static void* Realloc(void* arena, void* piece, size_t size) {
    return static_cast<ScriptArena*>(arena)->Reallocate(piece, size);
  }
  static void Free(void* arena, void* piece) { static_cast<ScriptArena*>(arena)->Release(piece); }

 private:
  static constexpr size_t kHeader = alignof(std::max_align_t);  // holds the piece's class
  static constexpr size_t kSmallStep = 16;
  static constexpr size_t kSmallLimit = 1024;
  static constexpr unsigned kSmallClasses = kSmallLimit / kSmallStep;  // 16, 32, ... 1024
  static constexpr unsigned kFirstLargeBits = 11;                       // 2 KiB, 4 KiB, ... 32 MiB
  static constexpr unsigned kClasses = kSmallClasses + 25 - kFirstLargeBits + 1;
  static_assert(kScriptHeapLimit == size_t{1} << 25);

  static unsigned ClassOf(size_t size) {
    if (size <= kSmallLimit) return static_cast<unsigned>((size + kSmallStep - 1) / kSmallStep - 1);
    const unsigned bits = 64 - static_cast<unsigned>(__builtin_clzll(static_cast<unsigned long long>(size - 1)));
    return kSmallClasses + bits - kFirstLargeBits;
  }
  static size_t CapacityOf(unsigned sizeClass) {
    if (sizeClass < kSmallClasses) return (sizeClass + 1) * kSmallStep;
    return size_t{1} << (sizeClass - kSmallClasses + kFirstLargeBits);
  }
  static unsigned ClassOfPiece(void* piece) {
    unsigned sizeClass = 0;
    std::memcpy(&sizeClass, static_cast<char*>(piece) - kHeader, sizeof sizeClass);
    return sizeClass;
  }
  void* PopFree(unsigned sizeClass) {
    void* piece = free_[sizeClass];
    if (piece != nullptr) std::memcpy(&free_[sizeClass], piece, sizeof(void*));
    return piece;
  }

  std::unique_ptr<char[]> block_;
  size_t used_ = 0;
  void* free_[kClasses] = {};  // the first free piece of each class; each holds the next
};

// Runs the script's FindProxyForURL(url, host) on a heap in `arena` and hands "1" and its answer to
// `answer`, or "0" when it answers no text; false when the script does not run. Runs only in the copy
// of the process RunBounded makes.
bool RunScript(ScriptArena& arena, const std::string& script, const std::string& url, const std::string& host,
               const std::function<bool(std::string_view)>& answer) {
  Heap heap(duk_create_heap(ScriptArena::Alloc, ScriptArena::Realloc, ScriptArena::Free, &arena, nullptr));
  if (!heap) return false;
  duk_context* context = heap.get();
  duk_push_c_function(context, DnsResolve, 1);
  duk_put_global_string(context, "dnsResolve");
  duk_push_c_function(context, MyIpAddress, 0);
  duk_put_global_string(context, "myIpAddress");
  if (duk_peval_string(context, kHelpers) != 0) return false;
  duk_pop(context);
  duk_push_lstring(context, script.data(), script.size());
  if (duk_peval(context) != 0) return false;
  duk_pop(context);
  if (!duk_get_global_string(context, "FindProxyForURL") || !duk_is_function(context, -1)) return answer("0");
  duk_push_lstring(context, url.data(), url.size());
  duk_push_lstring(context, host.data(), host.size());
  if (duk_pcall(context, 2) != 0 || !duk_is_string(context, -1)) return answer("0");
  duk_size_t length = 0;
  const char* text = duk_get_lstring(context, -1, &length);
  return answer("1") && answer(std::string_view(text, length));
}

// The answer of a script within its time and heap limits, nullopt when it cannot be run. A script that
// passes them, or does not run at all, is not run again.
std::optional<std::string> RunBounded(const std::string& script, const std::string& url, const std::string& host) {
  static std::mutex mutex;
  static std::set<std::string> unusable;
  {
    std::lock_guard lock(mutex);
    if (unusable.count(script)) return std::nullopt;
  }
  ScriptArena arena;
  const std::optional<std::string> reply = Platform::RunIsolated(
      [&](const std::function<bool(std::string_view)>& answer) { return RunScript(arena, script, url, host, answer); },
      kScriptTimeLimit, kMaxAnswerBytes);
  if (!reply || reply->empty()) {
    std::lock_guard lock(mutex);
    unusable.insert(script);
    return std::nullopt;
  }
  if ((*reply)[0] != '1') return std::nullopt;
  return reply->substr(1);
}

// The first usable entry of an answer such as "PROXY a:1; SOCKS5 b:2; DIRECT", as libcurl takes it:
// "http://a:1", "socks5://b:2", or "" for DIRECT. nullopt when no entry is usable.
std::optional<std::string> FirstUsableProxy(std::string_view answer) {
  static const std::pair<const char*, const char*> kMethods[] = {
      {"PROXY", "http://"}, {"SOCKS", "socks://"}, {"SOCKS4", "socks4://"}, {"SOCKS5", "socks5://"}};
  while (!answer.empty()) {
    const size_t end = std::min(answer.find(';'), answer.size());
    const std::string_view entry = Platform::TrimWhitespace(answer.substr(0, end));
    answer.remove_prefix(std::min(end + 1, answer.size()));
    const size_t space = entry.find_first_of(" \t");
    const std::string_view method = entry.substr(0, space);
    if (space == std::string_view::npos) {
      if (Platform::EqualsIgnoreCase(method, "DIRECT")) return std::string();
      continue;
    }
    const std::string_view server = Platform::TrimWhitespace(entry.substr(space));
    if (server.empty() || server.find_first_of(" \t/") != std::string_view::npos) continue;
    for (const auto& [name, scheme] : kMethods)
      if (Platform::EqualsIgnoreCase(method, name)) return scheme + std::string(server);
  }
  return std::nullopt;
}

std::optional<std::string> ReadScriptFile(std::string path, const HttpTimeouts& timeouts);
std::optional<std::string> DownloadScript(const std::string& address, const HttpTimeouts& timeouts);

// The script at `address` (http, https or file): fetched once directly (never through a proxy), kept
// afterwards.
std::optional<std::string> Script(const std::string& address, const HttpTimeouts& timeouts) {
  static std::mutex mutex;
  static std::map<std::string, std::string> fetched;
  {
    std::lock_guard lock(mutex);
    if (auto it = fetched.find(address); it != fetched.end()) return it->second;
  }
  std::optional<std::string> body = Platform::EqualsIgnoreCase(address.substr(0, 7), "file://")
                                        ? ReadScriptFile(address.substr(7), timeouts)
                                        : DownloadScript(address, timeouts);
  if (!body) return std::nullopt;
  std::lock_guard lock(mutex);
  return fetched.emplace(address, std::move(*body)).first->second;
}

// A script named by a file: address is held to a server's limits: a plain file only (a FIFO would hold
// the fetch for ever, a device such as /dev/zero never ends), at most kMaxScriptBytes, read within the
// time a server may stay silent.
std::optional<std::string> ReadScriptFile(std::string path, const HttpTimeouts& timeouts) {
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);  // file:///C:/...
  const Platform::UniqueFd file = Platform::OpenForReading(Platform::ToHostPath(Platform::ToUtf16(path)));
  Platform::OpenFileStatus status;
  if (!file.IsOpen() || Platform::StatOpenFile(file.Get(), status) != 0 || !status.regular) return std::nullopt;
  if (status.size == 0 || status.size > kMaxScriptBytes) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeouts.receive;
  std::string body;
  char buffer[64 * 1024];
  for (;;) {
    const int64_t got = Platform::ReadSome(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    if (got == 0) break;
    if (body.size() + static_cast<size_t>(got) > kMaxScriptBytes) return std::nullopt;  // it grew meanwhile
    body.append(buffer, static_cast<size_t>(got));
  }
  if (body.empty()) return std::nullopt;
  return body;
}

std::optional<std::string> DownloadScript(const std::string& address, const HttpTimeouts& timeouts) {
  CWinHttpSession session;
  CWinHttpConnect connection;
  CWinHttpRequest request;
  if (!session.Open() || !connection.Open(session) || !request.Open(connection)) return std::nullopt;
  TransferSettings settings;
  settings.url = address;
  settings.userAgent = "Mozilla/5.0";
  settings.timeouts = timeouts;
  std::string body;
  bool ok = false;
  TransferSink sink;
  sink.onStatus = [&](int32_t status, int64_t) {
    ok = status == 200;
    return ok ? BodyAction::Read : BodyAction::Abort;
  };
  sink.onData = [&](const char* data, size_t size) {
    if (body.size() + size > kMaxScriptBytes) return false;
    body.append(data, size);
    return true;
  };
  const TransferResult result = RunTransfer(session, request, settings, sink);
  if (!ok || result.error != 0 || !result.statusRead) return std::nullopt;
  return body;
}

}  // namespace

std::optional<std::string> AutoConfigProxyFor(const std::string& autoConfigUrl, const std::string& url,
                                              const HttpTimeouts& timeouts) {
  if (autoConfigUrl.empty()) return std::nullopt;
  const UrlParts target = CrackUrl(url);
  if (!target.valid) return std::nullopt;
  const std::optional<std::string> script = Script(autoConfigUrl, timeouts);
  if (!script) return std::nullopt;
  const std::optional<std::string> answer = RunBounded(*script, url, target.host);
  return answer ? FirstUsableProxy(*answer) : std::nullopt;
}

}  // namespace Kestrilon::Network
