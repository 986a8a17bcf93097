// kestrilon-machine cache: the image user's Internet cache, history and TLS sessions.
//   cache list
//   cache add URL [--kind normal|sticky|cookie|history] [--content TEXT | --file HOSTFILE] [--group new|ID]
//   cache history URL [TITLE]
//   cache ssl HOST[:PORT]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/inetcache/inetcache.h"
#include "platform/text/text.h"
#include "tools/kestrilon-machine/commands.h"

namespace Kestrilon::Tools {
namespace {

using namespace Platform;

// Sends the cache subcommands of kestrilon-machine to the Platform cache calls. list prints every
// cache entry, cache group, history item and TLS session as tab-separated lines, add builds one
// NewCacheEntry from its options and stores it, and history and ssl each add a single record. Any
// malformed command ends in Usage, which prints to stderr and gives exit status 1.
constexpr const char* kUsage =
    "usage: kestrilon-machine cache list\n"
    "       kestrilon-machine cache add URL [--kind normal|sticky|cookie|history] [--content TEXT | --file FILE]"
    " [--group new|ID]\n"
    "       kestrilon-machine cache history URL [TITLE]\n"
    "       kestrilon-machine cache ssl HOST[:PORT]\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

// The bits are tested cookie first, then history, then sticky, so an entry carrying several is
// named by the first match. Entries made through KindType always carry the normal bit, so "normal"
// is only the fallback.
const char* KindName(uint32_t type) {
  if (type & COOKIE_CACHE_ENTRY) return "cookie";
  if (type & URLHISTORY_CACHE_ENTRY) return "history";
  if (type & STICKY_CACHE_ENTRY) return "sticky";
  return "normal";
}

// An unknown kind returns false and leaves *type as it was.
bool KindType(const std::string& kind, uint32_t* type) {
  // Cookie and history entries carry the normal bit too, as the browser stores them.
  if (kind == "normal") *type = NORMAL_CACHE_ENTRY;
  else if (kind == "sticky") *type = NORMAL_CACHE_ENTRY | STICKY_CACHE_ENTRY;
  else if (kind == "cookie") *type = NORMAL_CACHE_ENTRY | COOKIE_CACHE_ENTRY;
  else if (kind == "history") *type = NORMAL_CACHE_ENTRY | URLHISTORY_CACHE_ENTRY;
  else return false;
  return true;
}

int List() {
  for (const CacheEntrySummary& entry : ListUrlCacheEntries()) {
    std::printf("entry\t%s\t%s\t%llu\t%s", KindName(entry.type), ToUtf8(entry.url).c_str(),
                static_cast<unsigned long long>(entry.size), ToUtf8(entry.localFile).c_str());
    // A group id of 0 stands for no group, so the column is left out.
    if (entry.groupId) std::printf("\tgroup %lld", static_cast<long long>(entry.groupId));
    std::printf("\n");
  }
  for (int64_t group : ListUrlCacheGroups()) std::printf("group\t%lld\n", static_cast<long long>(group));
  for (const HistoryEntry& item : ListHistory())
    std::printf("history\t%s\t%s\n", ToUtf8(item.url).c_str(), ToUtf8(item.title).c_str());
  for (const SslSession& session : ListSslSessions())
    std::printf("ssl\t%s:%u\n", ToUtf8(session.host).c_str(), session.port);
  return 0;
}

int Add(const Arguments& args) {
  NewCacheEntry entry;
  // Starts at 1 to skip the word "add". An option only takes its value when one follows, so a
  // trailing "--kind" falls through to the URL test and is refused there because it starts with
  // '-'.
  for (size_t i = 1; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--kind" && hasValue) {
      if (!KindType(args[++i], &entry.type)) return Usage();
    } else if (args[i] == "--content" && hasValue) {
      entry.content = args[++i];
    } else if (args[i] == "--file" && hasValue) {
      std::ifstream in(args[++i], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "kestrilon-machine cache: cannot read %s\n", args[i].c_str());
        return 1;
      }
      std::ostringstream content;
      content << in.rdbuf();
      entry.content = content.str();
    } else if (args[i] == "--group" && hasValue) {
      const std::string group = args[++i];
      // strtoll yields 0 for text that is no number, so "abc", "0" and negative ids all fail the
      // check below.
      entry.groupId = group == "new" ? CreateUrlCacheGroup() : std::strtoll(group.c_str(), nullptr, 10);
      if (entry.groupId <= 0) return Usage();
    } else if (entry.url.empty() && !args[i].empty() && args[i][0] != '-') {
      entry.url = ToUtf16(args[i]);
    } else {
      return Usage();
    }
  }
  if (entry.url.empty()) return Usage();
  int32_t error = 0;
  if (!AddUrlCacheEntry(entry, &error)) {
    std::fprintf(stderr, "kestrilon-machine cache add: cannot add the entry (error %d)\n", error);
    return 1;
  }
  return 0;
}

}  // namespace

int RunCache(const Arguments& args) {
  if (args.empty()) return Usage();
  if (args[0] == "list" && args.size() == 1) return List();
  if (args[0] == "add") return Add(args);
  if (args[0] == "history" && (args.size() == 2 || args.size() == 3)) {
    // Without a TITLE the history entry gets an empty title.
    return AddHistoryEntry({ToUtf16(args[1]), args.size() == 3 ? ToUtf16(args[2]) : std::u16string()}) ? 0 : 1;
  }
  if (args[0] == "ssl" && args.size() == 2) {
    SslSession session;
    const std::string& target = args[1];
    // The split is at the last colon: "example.com:8443" gives host "example.com" and port 8443.
    // Without a colon, substr(0, npos) keeps the whole target and the port stays as SslSession
    // sets it.
    const size_t colon = target.rfind(':');
    session.host = ToUtf16(target.substr(0, colon));
    if (colon != std::string::npos) {
      const long port = std::strtol(target.c_str() + colon + 1, nullptr, 10);
      // "host:" parses as port 0 and is refused.
      if (port <= 0 || port > 65535) return Usage();
      session.port = static_cast<uint16_t>(port);
    }
    // An empty host, as in ":443", exits 1 without adding anything.
    return !session.host.empty() && AddSslSession(session) ? 0 : 1;
  }
  return Usage();
}

}  // namespace Kestrilon::Tools
