// The Internet cache, history and TLS session cache on Windows: WinINet's URL cache, the history store
// (IUrlHistoryStg2) and Schannel. The program's HTTP client is WinHTTP there, whose TLS sessions are
// Schannel's; its hook is still called whenever the cache is emptied or the browser session ends.
// Schannel's session cache can be emptied but not filled or listed, so AddSslSession and ListSslSessions
// are the image's only.
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/inetcache/inetcache.h"
#include "platform/status.h"
#include "platform/win32_com.h"

#include <shlguid.h>
#include <urlhist.h>
#include <wininet.h>
// <wininet.h>'s names for the W functions; ours, in the header, are defined below.
#undef InternetSetOption
#undef DeleteUrlCacheEntry
#undef FindFirstUrlCacheEntryEx
#undef FindNextUrlCacheEntryEx

namespace Kestrilon::Platform {
namespace {

// The header's own copy of the cache-entry structure must have WinINet's exact size and layout,
// since buffers WinINet fills are read through either type.
static_assert(sizeof(::INTERNET_CACHE_ENTRY_INFOW) == kCacheEntryInfoStructSize, "Windows' 32-bit structure");
static_assert(sizeof(INTERNET_CACHE_ENTRY_INFOW) == sizeof(::INTERNET_CACHE_ENTRY_INFOW), "the same layout");

// Guards g_hook, which SetClientSessionHook writes and DropClientSessions reads, possibly from
// different threads.
std::mutex g_hookMutex;
std::function<void()> g_hook;

// Copies the hook under the lock and calls it after the lock is released, so a hook that calls
// SetClientSessionHook does not block on the non-recursive mutex.
void DropClientSessions() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_hook;
  }
  if (hook) hook();
}

int32_t LastError() { return static_cast<int32_t>(::GetLastError()); }

// Every entry of the cache, in WinINet's order, as summaries.
template <typename Visit>
void ForEachEntry(Visit visit) {
  // The buffer is held as 64-bit words so the structure and its pointers are 8-byte aligned; it
  // starts at 4096 bytes.
  std::vector<uint64_t> buffer(4096 / 8);
  auto* info = reinterpret_cast<::INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
  DWORD size = static_cast<DWORD>(buffer.size() * 8);
  HANDLE search = ::FindFirstUrlCacheEntryW(nullptr, info, &size);
  // On ERROR_INSUFFICIENT_BUFFER, WinINet has put the bytes it needs into size. Rounding to words
  // gives room for them: 5000 bytes becomes 626 words, or 5008 bytes.
  if (!search && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size / 8 + 1);
    info = reinterpret_cast<::INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
    search = ::FindFirstUrlCacheEntryW(nullptr, info, &size);
  }
  if (!search) return;
  for (;;) {
    visit(*info);
    // Each call overwrites size, so the capacity is set again before every call.
    size = static_cast<DWORD>(buffer.size() * 8);
    if (!::FindNextUrlCacheEntryW(search, info, &size)) {
      // Any failure other than a too-small buffer, including ERROR_NO_MORE_ITEMS at the end, ends
      // the walk.
      if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
      buffer.resize(size / 8 + 1);
      info = reinterpret_cast<::INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
      if (!::FindNextUrlCacheEntryW(search, info, &size)) break;
    }
  }
  ::FindCloseUrlCache(search);
}

// A null WinINet or COM string gives an empty text.
std::u16string TextOf(const wchar_t* text) { return text ? FromWide(text, std::wcslen(text)) : std::u16string(); }

// The history store on a fresh COM object; its result, or why there was none.
template <typename Call>
HRESULT WithHistory(Call call) {
  ComScope com;
  // Without a usable COM scope, E_FAIL is returned and no history object is created.
  if (!com.Usable()) return E_FAIL;
  ComPtr<IUrlHistoryStg2> history;
  const HRESULT hr = ::CoCreateInstance(CLSID_CUrlHistory, nullptr, CLSCTX_INPROC_SERVER, IID_IUrlHistoryStg2,
                                        history.PutVoid());
  if (FAILED(hr)) return hr;
  // The HRESULT the call returns becomes WithHistory's result.
  return call(*history.Get());
}

}  // namespace

// A WinINet search handle. `plain` marks a search of FindFirstUrlCacheEntryW filtered here by type, for
// a WinINet without FindFirstUrlCacheEntryExW (Wine's fails every call of it).
struct UrlCacheSearch::State {
  HANDLE handle = nullptr;
  // When plain is true, FindNextUrlCacheEntryEx goes through NextFilteredEntry instead of the
  // extended search.
  bool plain = false;
  uint32_t filter = 0;
  // Dropping the State closes its handle, so Close, move-assignment and a new search assigned to
  // state_ each release the previous handle.
  ~State() {
    if (handle) ::FindCloseUrlCache(handle);
  }
};

UrlCacheSearch::UrlCacheSearch() = default;
UrlCacheSearch::~UrlCacheSearch() = default;
UrlCacheSearch::UrlCacheSearch(UrlCacheSearch&&) noexcept = default;
UrlCacheSearch& UrlCacheSearch::operator=(UrlCacheSearch&&) noexcept = default;
// True only after a successful FindFirstUrlCacheGroup or FindFirstUrlCacheEntryEx, and until
// Close.
bool UrlCacheSearch::IsOpen() const { return state_ != nullptr; }
void UrlCacheSearch::Close() { state_.reset(); }

bool AddUrlCacheEntry(const NewCacheEntry& entry, int32_t* error) {
  // error is optional; it is written only on failure.
  auto fail = [error](int32_t code) {
    if (error) *error = code;
    return false;
  };
  const std::wstring url = ToWide(entry.url);
  wchar_t file[MAX_PATH] = L"";
  // Empty content gives an entry with no local file, and CreateUrlCacheEntryW is not called.
  const bool withFile = !entry.content.empty();
  if (withFile) {
    if (!::CreateUrlCacheEntryW(url.c_str(), 0, nullptr, file, 0)) return fail(LastError());
    // The stream is scoped to this block, so the file is closed before CommitUrlCacheEntryW
    // registers it.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out.write(entry.content.data(), static_cast<std::streamsize>(entry.content.size())).flush())
      return fail(ERROR_WRITE_FAULT);
  }
  std::wstring headers = ToWide(entry.headers);
  // Zero FILETIMEs are passed for both the expiry and the last-modified times.
  const FILETIME never{};
  if (!::CommitUrlCacheEntryW(url.c_str(), withFile ? file : nullptr, never, never, entry.type,
                              headers.empty() ? nullptr : headers.data(), static_cast<DWORD>(headers.size()), nullptr,
                              nullptr))
    return fail(LastError());
  if (entry.groupId != 0 &&
      !::SetUrlCacheEntryGroupW(url.c_str(), INTERNET_CACHE_GROUP_ADD, entry.groupId, nullptr, 0, nullptr)) {
    // The code is saved before DeleteUrlCacheEntryW, which may change the thread's last error.
    const int32_t code = LastError();
    ::DeleteUrlCacheEntryW(url.c_str());  // an entry of no group is not what was asked for
    return fail(code);
  }
  return true;
}

std::vector<CacheEntrySummary> ListUrlCacheEntries() {
  std::vector<CacheEntrySummary> list;
  ForEachEntry([&list](const ::INTERNET_CACHE_ENTRY_INFOW& info) {
    CacheEntrySummary summary;
    summary.url = TextOf(info.lpszSourceUrlName);
    summary.type = info.CacheEntryType;
    summary.localFile = TextOf(info.lpszLocalFileName);
    // The two 32-bit halves form one size. For example, high 1 and low 16 give 4294967312.
    summary.size = (uint64_t{info.dwSizeHigh} << 32) | info.dwSizeLow;
    list.push_back(std::move(summary));
  });
  return list;
}

bool AddHistoryEntry(const HistoryEntry& entry) {
  const std::wstring url = ToWide(entry.url), title = ToWide(entry.title);
  // The flags passed to AddUrl are 0. Only success or failure of the COM call is reported.
  return SUCCEEDED(WithHistory([&](IUrlHistoryStg2& history) { return history.AddUrl(url.c_str(), title.c_str(), 0); }));
}

std::vector<HistoryEntry> ListHistory() {
  std::vector<HistoryEntry> list;
  WithHistory([&list](IUrlHistoryStg2& history) {
    ComPtr<IEnumSTATURL> items;
    HRESULT hr = history.EnumUrls(items.Put());
    if (FAILED(hr)) return hr;
    STATURL item{};
    item.cbSize = sizeof item;
    ULONG fetched = 0;
    // Next returns S_FALSE at the end, which stops the loop, as does any failure.
    while (items->Next(1, &item, &fetched) == S_OK && fetched == 1) {
      list.push_back({TextOf(item.pwcsUrl), TextOf(item.pwcsTitle)});
      ::CoTaskMemFree(item.pwcsUrl);
      ::CoTaskMemFree(item.pwcsTitle);
      // The item is cleared after its strings are freed, so the next call starts with no stale
      // pointers and a valid cbSize.
      item = STATURL{};
      item.cbSize = sizeof item;
    }
    // The enumeration's own end or failure is not passed on. Whatever was listed before it is
    // kept.
    return S_OK;
  });
  return list;
}

std::vector<int64_t> ListUrlCacheGroups() {
  std::vector<int64_t> groups;
  UrlCacheSearch search;
  int64_t group = 0;
  // Any result other than ERROR_SUCCESS ends the list, including the first call failing. The
  // search's handle is closed when search leaves scope.
  for (int32_t result = FindFirstUrlCacheGroup(&group, search); result == ERROR_SUCCESS;
       result = FindNextUrlCacheGroup(search, &group))
    groups.push_back(group);
  return groups;
}

uint32_t UrlCacheHeaderData(uint32_t index) {
  using Get = BOOL(WINAPI*)(DWORD, DWORD*);
  DWORD value = 0;
  // The function is looked up at run time. When wininet.dll lacks it, 0 is returned.
  if (Get get = SystemFunction<Get>(L"wininet.dll", "GetUrlCacheHeaderData")) get(index, &value);
  return value;
}

void SetClientSessionHook(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

// An empty system-folder path or a failed load both count as absent.
bool SystemLibraryPresent(std::u16string_view dllName) {
  const std::wstring path = SystemFolderFile(ToWide(dllName));
  // As data only: present is all that is asked, nothing of it runs.
  HMODULE module = path.empty() ? nullptr : ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return false;
  ::FreeLibrary(module);
  return true;
}

int SslEmptyCache() {
  using Empty = BOOL(WINAPI*)(LPWSTR, DWORD);
  Empty empty = SystemFunction<Empty>(L"schannel.dll", "SslEmptyCacheW");
  // When schannel.dll lacks the function, the result is 0 without a call.
  const bool emptied = empty && empty(nullptr, 0);
  // The client's sessions are dropped whether or not Schannel's cache was emptied.
  DropClientSessions();
  return emptied ? 1 : 0;
}

int InternetSetOption(uint32_t option) {
  const BOOL done = ::InternetSetOptionW(nullptr, option, nullptr, 0);
  // The hook runs for this option even when InternetSetOptionW fails.
  if (option == INTERNET_OPTION_END_BROWSER_SESSION) DropClientSessions();
  return done ? 1 : 0;
}

bool IncrementUrlCacheHeaderData(uint32_t index, uint32_t* value) {
  using Increment = BOOL(WINAPI*)(DWORD, DWORD*);
  Increment increment = SystemFunction<Increment>(L"wininet.dll", "IncrementUrlCacheHeaderData");
  DWORD result = 0;
  if (!increment || !increment(index, &result)) return false;
  // value may be null, and it is written only on success.
  if (value) *value = result;
  return true;
}

int64_t CreateUrlCacheGroup() { return ::CreateUrlCacheGroup(0, nullptr); }

int32_t ClearHistory() {
  return WithHistory([](IUrlHistoryStg2& history) { return history.ClearHistory(); });
}

int32_t FindFirstUrlCacheGroup(int64_t* groupId, UrlCacheSearch& search) {
  GROUPID group = 0;
  HANDLE handle = ::FindFirstUrlCacheGroup(0, CACHEGROUP_SEARCH_ALL, nullptr, 0, &group, nullptr);
  // On failure, neither search nor groupId is touched.
  if (!handle) return LastError();
  auto state = std::make_unique<UrlCacheSearch::State>();
  state->handle = handle;
  search.state_ = std::move(state);
  *groupId = group;
  return ERROR_SUCCESS;
}

int32_t FindNextUrlCacheGroup(UrlCacheSearch& search, int64_t* groupId) {
  // A search never opened, or already closed, gives ERROR_INVALID_HANDLE.
  if (!search.state_) return ERROR_INVALID_HANDLE;
  GROUPID group = 0;
  if (!::FindNextUrlCacheGroup(search.state_->handle, &group, nullptr)) return LastError();
  *groupId = group;
  return ERROR_SUCCESS;
}

int32_t DeleteUrlCacheGroup(int64_t groupId, uint32_t flags) {
  return ::DeleteUrlCacheGroup(groupId, flags, nullptr) ? ERROR_SUCCESS : LastError();
}

namespace {

// The next entry of a plain search whose type shares a bit with the filter.
int32_t NextFilteredEntry(UrlCacheSearch::State& state, void* buffer, uint32_t* size) {
  for (;;) {
    // Each try starts from the caller's capacity. On success, *size is left as it was; on failure,
    // it takes the bytes WinINet reported.
    DWORD bytes = *size;
    auto* info = static_cast<::INTERNET_CACHE_ENTRY_INFOW*>(buffer);
    if (!::FindNextUrlCacheEntryW(state.handle, info, &bytes)) {
      *size = bytes;
      return LastError();
    }
    // The entry is kept when its type shares any bit with the filter. With filter 0b0101, type
    // 0b0010 is skipped and 0b0110 is returned.
    if (info->CacheEntryType & state.filter) return ERROR_SUCCESS;
  }
}

}  // namespace

int32_t FindFirstUrlCacheEntryEx(uint32_t filter, void* buffer, uint32_t* size, UrlCacheSearch& search) {
  auto* info = static_cast<::INTERNET_CACHE_ENTRY_INFOW*>(buffer);
  // The capacity is saved because each WinINet call overwrites bytes.
  const uint32_t capacity = *size;
  DWORD bytes = capacity;
  HANDLE handle = ::FindFirstUrlCacheEntryExW(nullptr, 0, filter, 0, info, &bytes, nullptr, nullptr, nullptr);
  if (handle) {
    auto state = std::make_unique<UrlCacheSearch::State>();
    state->handle = handle;
    search.state_ = std::move(state);
    *size = bytes;
    return ERROR_SUCCESS;
  }
  const int32_t error = LastError();
  *size = bytes;
  // These two errors are answers from a working extended search: a buffer too small (*size now
  // holds the bytes needed) or no matching entries. Any other error falls back to the plain
  // search.
  if (error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_NO_MORE_ITEMS) return error;

  // No extended search here: the plain one, filtered by type.
  *size = bytes = capacity;
  handle = ::FindFirstUrlCacheEntryW(nullptr, info, &bytes);
  if (!handle) {
    *size = bytes;
    const int32_t plainError = LastError();
    // Every plain-search failure except a too-small buffer is reported as ERROR_NO_MORE_ITEMS.
    return plainError == ERROR_INSUFFICIENT_BUFFER ? plainError : ERROR_NO_MORE_ITEMS;
  }
  auto state = std::make_unique<UrlCacheSearch::State>();
  state->handle = handle;
  state->plain = true;
  state->filter = filter;
  // A first entry outside the filter is skipped. If no match follows, the state is dropped on
  // return, closing its handle and leaving search unchanged.
  if (!(info->CacheEntryType & filter)) {
    const int32_t next = NextFilteredEntry(*state, buffer, size);
    if (next != ERROR_SUCCESS) return next == ERROR_INSUFFICIENT_BUFFER ? next : ERROR_NO_MORE_ITEMS;
  }
  search.state_ = std::move(state);
  return ERROR_SUCCESS;
}

int32_t FindNextUrlCacheEntryEx(UrlCacheSearch& search, void* buffer, uint32_t* size) {
  if (!search.state_) return ERROR_INVALID_HANDLE;
  UrlCacheSearch::State& state = *search.state_;
  // A plain search is filtered here, since FindNextUrlCacheEntryExW cannot take its handle.
  if (state.plain) return NextFilteredEntry(state, buffer, size);
  DWORD bytes = *size;
  const bool found = ::FindNextUrlCacheEntryExW(state.handle, static_cast<::INTERNET_CACHE_ENTRY_INFOW*>(buffer),
                                                &bytes, nullptr, nullptr, nullptr);
  *size = bytes;
  return found ? ERROR_SUCCESS : LastError();
}

int32_t DeleteUrlCacheEntry(std::u16string_view url) {
  const std::wstring wide = ToWide(url);
  ::SetLastError(ERROR_SUCCESS);
  if (::DeleteUrlCacheEntryW(wide.c_str())) return ERROR_SUCCESS;
  // Wine fails a missing entry without saying why; Windows says ERROR_FILE_NOT_FOUND.
  const int32_t error = LastError();
  // A failure with no error code is reported as ERROR_FILE_NOT_FOUND.
  return error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND;
}

}  // namespace Kestrilon::Platform
