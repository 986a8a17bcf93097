#pragma once
// The browser's Internet cache, history and TLS session cache of the machine image's user, with the
// WinINet, history-store and Schannel calls the program makes on them, and the two cleaning steps built
// on those calls (ClearSslState, ClearUrlCache). On Windows the calls are the system's own
// (inetcache_win.cpp), and the TLS sessions cannot be added or listed there.
//
// The cache's index (entries, groups, header data), the history and the TLS sessions are kept in
// <image>/inetcache.json, changed under a lock so that several processes can share them; an entry's
// file lives in the user's cache folder (Shell Folders\Cache, in Content.IE5\<folder>\) or, for a
// cookie, in the cookies folder. Files that are no entries (the configuration's cached copy
// Content.IE5\<md5>.mdc) are never touched by a cleaning.
//
// The program's own HTTP client keeps TLS sessions and a connection of its own; it registers a hook
// here (SetClientSessionHook), and emptying the TLS session cache or ending the browser session drops
// them too, as Schannel's cache serves WinHTTP on Windows.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrilon::Platform {

// Cache entry types (CacheEntryType bits).
inline constexpr uint32_t NORMAL_CACHE_ENTRY = 0x00000001;
inline constexpr uint32_t STICKY_CACHE_ENTRY = 0x00000004;
inline constexpr uint32_t EDITED_CACHE_ENTRY = 0x00000008;
inline constexpr uint32_t SPARSE_CACHE_ENTRY = 0x00010000;
inline constexpr uint32_t COOKIE_CACHE_ENTRY = 0x00100000;
inline constexpr uint32_t URLHISTORY_CACHE_ENTRY = 0x00200000;
// DeleteUrlCacheGroup flag: the group's entries go with it.
inline constexpr uint32_t CACHEGROUP_FLAG_FLUSHURL_ONDELETE = 0x2;
// InternetSetOptionW option that ends the browser session (session cookies, kept connections).
inline constexpr uint32_t INTERNET_OPTION_END_BROWSER_SESSION = 42;
// The size the program writes into dwStructSize (Windows' 32-bit structure).
inline constexpr uint32_t kCacheEntryInfoStructSize = 80;

// INTERNET_CACHE_ENTRY_INFOW as it is laid into a caller's buffer: the structure first, then the texts
// its pointers point at. Times are FILETIMEs (100 ns since 1601).
struct INTERNET_CACHE_ENTRY_INFOW {
  uint32_t dwStructSize;
  char16_t* lpszSourceUrlName;
  char16_t* lpszLocalFileName;  // a Windows path, or null
  uint32_t CacheEntryType;
  uint32_t dwUseCount;
  uint32_t dwHitRate;
  uint32_t dwSizeLow;
  uint32_t dwSizeHigh;
  uint64_t LastModifiedTime;
  uint64_t ExpireTime;
  uint64_t LastAccessTime;
  uint64_t LastSyncTime;
  char16_t* lpHeaderInfo;
  uint32_t dwHeaderInfoSize;  // in characters
  char16_t* lpszFileExtension;
  uint32_t dwExemptDelta;
};

// What a new entry is made of (kestrilon-machine cache add, tests).
struct NewCacheEntry {
  std::u16string url;
  uint32_t type = NORMAL_CACHE_ENTRY;
  std::string content;        // the entry's file; none when empty and not a cookie
  std::u16string headers;     // response headers kept with the entry
  int64_t groupId = 0;        // 0: no group
};

// An entry as listed (kestrilon-machine cache list, tests).
struct CacheEntrySummary {
  std::u16string url;
  uint32_t type = 0;
  std::u16string localFile;  // Windows path, empty when the entry has no file
  uint64_t size = 0;
  int64_t groupId = 0;
};

struct HistoryEntry {
  std::u16string url;
  std::u16string title;
};

struct SslSession {
  std::u16string host;
  uint16_t port = 443;
};

// ---- The store (image side), for listing and filling

// False with a Win32 error in *error when the store cannot be changed.
bool AddUrlCacheEntry(const NewCacheEntry& entry, int32_t* error = nullptr);
std::vector<CacheEntrySummary> ListUrlCacheEntries();
bool AddHistoryEntry(const HistoryEntry& entry);
std::vector<HistoryEntry> ListHistory();
bool AddSslSession(const SslSession& session);
std::vector<SslSession> ListSslSessions();
std::vector<int64_t> ListUrlCacheGroups();
// The cache header data DWORD at `index` (0..31), 0 when unset.
uint32_t UrlCacheHeaderData(uint32_t index);

// ---- WinINet, history store and Schannel calls (results as Windows gives them)

// The client's kept connections and TLS sessions, dropped whenever the TLS session cache is emptied or
// the browser session ends. One hook per process; an empty function removes it.
void SetClientSessionHook(std::function<void()> hook);

// Whether a system DLL of the image can be loaded (System32, or SysWOW64 for the 32-bit program): the
// cleaning steps look up schannel.dll and wininet.dll this way.
bool SystemLibraryPresent(std::u16string_view dllName);

// SslEmptyCacheW: empties the TLS session cache; non-zero on success.
int SslEmptyCache();
// InternetSetOptionW without a handle and buffer: only INTERNET_OPTION_END_BROWSER_SESSION does
// anything; non-zero on success.
int InternetSetOption(uint32_t option);
// IncrementUrlCacheHeaderData: adds one to the header DWORD `index` and gives the new value.
bool IncrementUrlCacheHeaderData(uint32_t index, uint32_t* value);
// CreateUrlCacheGroup: a new, empty group's id, 0 on failure.
int64_t CreateUrlCacheGroup();
// IUrlHistoryStg2::ClearHistory: every history item, and the cache's history entries, go.
int32_t ClearHistory();

// A search over the groups or the entries, as its handle; FindCloseUrlCache when it goes.
class UrlCacheSearch {
 public:
  UrlCacheSearch();
  ~UrlCacheSearch();
  UrlCacheSearch(UrlCacheSearch&&) noexcept;
  UrlCacheSearch& operator=(UrlCacheSearch&&) noexcept;
  bool IsOpen() const;
  void Close();  // FindCloseUrlCache
  struct State;

 private:
  std::unique_ptr<State> state_;
  friend int32_t FindFirstUrlCacheGroup(int64_t*, UrlCacheSearch&);
  friend int32_t FindNextUrlCacheGroup(UrlCacheSearch&, int64_t*);
  friend int32_t FindFirstUrlCacheEntryEx(uint32_t, void*, uint32_t*, UrlCacheSearch&);
  friend int32_t FindNextUrlCacheEntryEx(UrlCacheSearch&, void*, uint32_t*);
};

// The searches answer a Win32 error: ERROR_SUCCESS, ERROR_NO_MORE_ITEMS at the end, or
// ERROR_INSUFFICIENT_BUFFER with *size set to the bytes the entry needs (the search then stays on that
// entry, and FindFirst opens no search).
int32_t FindFirstUrlCacheGroup(int64_t* groupId, UrlCacheSearch& search);
int32_t FindNextUrlCacheGroup(UrlCacheSearch& search, int64_t* groupId);
int32_t DeleteUrlCacheGroup(int64_t groupId, uint32_t flags);
// All entries whose type shares a bit with `filter`; `buffer` receives an INTERNET_CACHE_ENTRY_INFOW.
int32_t FindFirstUrlCacheEntryEx(uint32_t filter, void* buffer, uint32_t* size, UrlCacheSearch& search);
int32_t FindNextUrlCacheEntryEx(UrlCacheSearch& search, void* buffer, uint32_t* size);
// DeleteUrlCacheEntryW: the entry and its file. ERROR_FILE_NOT_FOUND when there is no such entry.
int32_t DeleteUrlCacheEntry(std::u16string_view url);

// ---- The cleaning steps

// Empties the TLS session cache through schannel.dll, then ends the browser session and increments
// cache header DWORD 14. False when schannel.dll is missing or the cache could not be emptied (the
// following steps are then skipped).
bool ClearSslState();
// Clears the history, deletes every cache group and every cache entry. Always 0.
int ClearUrlCache();

}  // namespace Kestrilon::Platform
