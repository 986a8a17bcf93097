// The two cleaning steps of the cache repair: the TLS session state, then the URL cache and history.
#include <cstring>
#include <vector>

#include "platform/inetcache/inetcache.h"
#include "platform/status.h"

namespace Kestrilon::Platform {

namespace {

constexpr uint32_t kFirstBufferSize = 2048;
// Normal, sticky, edited and sparse entries; cookie and history entries carry the normal bit as well.
constexpr uint32_t kEntryFilter = NORMAL_CACHE_ENTRY | STICKY_CACHE_ENTRY | EDITED_CACHE_ENTRY | SPARSE_CACHE_ENTRY;
constexpr uint32_t kHeaderDataIndex = 14;

// A buffer for INTERNET_CACHE_ENTRY_INFOW that grows on request, aligned for the structure.
class EntryBuffer {
 public:
  explicit EntryBuffer(uint32_t size) { Resize(size); }
  void Resize(uint32_t size) {
    size_ = size;
    storage_.assign((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    Info()->dwStructSize = kCacheEntryInfoStructSize;
  }
  INTERNET_CACHE_ENTRY_INFOW* Info() { return reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(storage_.data()); }
  void* Data() { return storage_.data(); }
  uint32_t* Size() { return &size_; }

 private:
  std::vector<uint64_t> storage_;
  uint32_t size_ = 0;
};

}  // namespace

bool ClearSslState() {
  // SslEmptyCacheW lives in schannel.dll; without the library there is nothing to empty.
  if (!SystemLibraryPresent(u"schannel.dll")) return false;
  if (SslEmptyCache() == 0) return false;
  InternetSetOption(INTERNET_OPTION_END_BROWSER_SESSION);
  if (SystemLibraryPresent(u"wininet.dll")) {
    uint32_t ignored = 0;
    IncrementUrlCacheHeaderData(kHeaderDataIndex, &ignored);
  }
  return true;
}

int ClearUrlCache() {
  ClearHistory();  // a history store that cannot be opened does not stop the cleaning

  {
    UrlCacheSearch groups;
    int64_t group = 0;
    if (FindFirstUrlCacheGroup(&group, groups) == ERROR_SUCCESS) {
      do {
        DeleteUrlCacheGroup(group, CACHEGROUP_FLAG_FLUSHURL_ONDELETE);
      } while (FindNextUrlCacheGroup(groups, &group) == ERROR_SUCCESS);
    }
  }

  EntryBuffer buffer(kFirstBufferSize);
  UrlCacheSearch entries;
  int32_t result = FindFirstUrlCacheEntryEx(kEntryFilter, buffer.Data(), buffer.Size(), entries);
  if (result == ERROR_INSUFFICIENT_BUFFER) {
    buffer.Resize(*buffer.Size());
    result = FindFirstUrlCacheEntryEx(kEntryFilter, buffer.Data(), buffer.Size(), entries);
  }
  if (result != ERROR_SUCCESS) return 0;
  for (;;) {
    DeleteUrlCacheEntry(buffer.Info()->lpszSourceUrlName);  // a failure does not stop the loop
    result = FindNextUrlCacheEntryEx(entries, buffer.Data(), buffer.Size());
    if (result == ERROR_INSUFFICIENT_BUFFER) {
      buffer.Resize(*buffer.Size());
      result = FindNextUrlCacheEntryEx(entries, buffer.Data(), buffer.Size());
    }
    if (result != ERROR_SUCCESS) break;
  }
  entries.Close();
  return 0;
}

}  // namespace Kestrilon::Platform
