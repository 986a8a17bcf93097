// The Internet cache, history and TLS session cache, emulated in the machine image.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/fs/fs.h"
#include "platform/inetcache/inetcache.h"
#include "platform/machine/machine_image.h"
#include "platform/registry/registry.h"
#include "platform/status.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The store and its lock file sit in the image root, beside each other.
constexpr char kStoreFile[] = "inetcache.json";
constexpr char kLockFile[] = "inetcache.lock";
// Header data holds 32 DWORDs, so indexes 0..31 are valid.
constexpr uint32_t kHeaderDataCount = 32;

// 100 ns intervals since 1601 of now.
uint64_t FileTimeNow() {
  using namespace std::chrono;
  // Counts 100 ns ticks since 1970, then adds 116444736000000000, the number of such ticks from
  // 1601 to 1970.
  const auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return static_cast<uint64_t>(since1970) + 116444736000000000ull;
}

// Holds the store's lock file for one read-change-write, so that processes sharing the image never
// lose each other's changes.
class StoreLock {
 public:
  // Creates the lock file with mode 0600 if needed and blocks until it holds an exclusive flock,
  // retrying only when a signal interrupts the wait.
  explicit StoreLock(const fs::path& root) {
    fd_ = ::open((root / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StoreLock() {
    // The flock belongs to this open file description, so a second StoreLock in the same process
    // also waits. A change must not call ChangeStore or SnapshotStore, or it blocks on itself.
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// nextGroup starts at 1, so group id 0 stays free to mean "no group".
json EmptyStore() {
  return json{{"entries", json::array()}, {"groups", json::array()}, {"nextGroup", 1},
              {"history", json::array()}, {"sslSessions", json::array()},
              {"headerData", std::vector<uint32_t>(kHeaderDataCount, 0)}};
}

// Reads the store; a missing or damaged file reads as empty (the cache is a cache).
json ReadStore(const fs::path& root) {
  std::ifstream in(root / kStoreFile, std::ios::binary);
  if (!in) return EmptyStore();
  // With exceptions off, invalid JSON comes back as a discarded value rather than throwing.
  json store = json::parse(in, nullptr, false);
  if (store.is_discarded() || !store.is_object()) return EmptyStore();
  json empty = EmptyStore();
  for (auto& [key, value] : empty.items()) {
    // Each top-level key that is missing or of another kind takes its default; any number kind
    // counts as a number. Example: "history": {} becomes [], while "nextGroup": 5 is kept.
    const bool sameKind = store.contains(key) && (store[key].is_number() ? value.is_number()
                                                                          : store[key].type() == value.type());
    if (!sameKind) store[key] = value;
  }
  // Resetting a headerData of the wrong length keeps every index below kHeaderDataCount in range
  // for the readers.
  if (store["headerData"].size() != kHeaderDataCount) store["headerData"] = empty["headerData"];
  return store;
}

// Written beside and renamed over, so a reader never sees half a store.
bool WriteStore(const fs::path& root, const json& store) {
  const fs::path target = root / kStoreFile;
  fs::path temporary = target;
  // The temporary name carries the process id, so two processes never write into the same
  // temporary file.
  temporary += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << store.dump(1);
    // When the write fails, the temporary file goes and the old store stays as it was.
    if (!out.flush()) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return false;
    }
  }
  // The rename replaces the target in one step on the same file system, so readers see either the
  // old store or the new one.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

// Runs `change` on the store under the lock and writes the result when it answers true. False when the
// lock or the write failed.
template <typename Change>
bool ChangeStore(Change&& change) {
  // The lock covers the read, the change and the write. A change that answers false writes
  // nothing, yet the result is still true; callers tell "not found" apart through flags they
  // capture.
  const fs::path root = MachineImage::Current().Root();
  StoreLock lock(root);
  if (!lock.Held()) return false;
  json store = ReadStore(root);
  if (!change(store)) return true;
  return WriteStore(root, store);
}

// Reads under the lock and releases it on return; the copy may be stale as soon as another process
// changes the store.
json SnapshotStore() {
  const fs::path root = MachineImage::Current().Root();
  StoreLock lock(root);
  return ReadStore(root);
}

// Reads only the Shell Folders key, expanded; empty when the key or the value is missing.
std::u16string ShellFolder(std::u16string_view name) {
  RegistryKey key;
  if (RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                        KEY_QUERY_VALUE, key) != ERROR_SUCCESS)
    return {};
  std::u16string value;
  if (key.GetString(name, value) != ERROR_SUCCESS) return {};
  return ExpandEnvironmentStrings(value);
}

// The file name an entry's file gets: the last part of the URL's path, in a sub-folder chosen by the
// URL, with "[1]" before its extension as the browser names cached copies.
struct EntryFileName {
  std::u16string path;       // Windows path
  std::u16string extension;  // without the dot
};

// Replaces control characters and \/:*?"<>| with '_' and stops at 64 characters; "a:b?c" gives
// "a_b_c", and an empty text gives "index".
std::u16string SafeName(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) c = u'_';
    out += c;
    if (out.size() >= 64) break;
  }
  return out.empty() ? u"index" : out;
}

EntryFileName MakeEntryFileName(std::u16string_view url, uint32_t type) {
  std::u16string_view rest = url;
  if (size_t scheme = rest.find(u"://"); scheme != std::u16string_view::npos) rest.remove_prefix(scheme + 3);
  else if (size_t colon = rest.find(u':'); colon != std::u16string_view::npos) rest.remove_prefix(colon + 1);
  // The query and fragment are dropped before the name is picked.
  rest = rest.substr(0, rest.find_first_of(u"?#"));
  const size_t slash = rest.find(u'/');
  const std::u16string_view host = rest.substr(0, slash);
  EntryFileName name;
  if (type & COOKIE_CACHE_ENTRY) {
    // "cookie:user@host/" kept as user@host[1].txt in the cookies folder.
    std::u16string_view who = rest.substr(0, rest.find(u'/'));
    name.extension = u"txt";
    name.path = ShellFolder(u"Cookies");
    // Without a Cookies or Cache shell folder the path is empty, which AddUrlCacheEntry reports as
    // ERROR_PATH_NOT_FOUND.
    if (name.path.empty()) return {};
    name.path += u"\\" + SafeName(who) + u"[1].txt";
    return name;
  }
  std::u16string_view last = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
  if (size_t s = last.rfind(u'/'); s != std::u16string_view::npos) last.remove_prefix(s + 1);
  std::u16string base = SafeName(last.empty() ? host : last);
  std::u16string extension;
  // The dot > 0 test keeps a name such as ".htaccess" whole, with no extension.
  if (size_t dot = base.rfind(u'.'); dot != std::u16string::npos && dot > 0) {
    extension = base.substr(dot + 1);
    base.resize(dot);
  }
  // Eight letters and digits chosen by the URL, as the cache spreads its files over such folders.
  uint32_t hash = 2166136261u;
  // The hash takes the whole URL, query included, so one URL always lands in the same folder.
  for (char16_t c : url) hash = (hash ^ c) * 16777619u;
  std::u16string folder;
  const char16_t* alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Each of the eight characters comes from the hash's bits above bit 6, taken mod 36, and the
  // hash is then stepped, so the folder name depends only on the URL.
  for (int i = 0; i < 8; ++i, hash = hash * 2654435761u + 12345u) folder += alphabet[(hash >> 7) % 36];
  name.path = ShellFolder(u"Cache");
  if (name.path.empty()) return {};
  name.path += u"\\Content.IE5\\" + folder + u"\\" + base + u"[1]";
  if (!extension.empty()) name.path += u"." + extension;
  name.extension = extension;
  return name;
}

// An entry with an empty "file" has nothing to delete. Removal errors are ignored, so an already
// missing file counts as gone.
void RemoveEntryFile(const json& entry) {
  const std::string file = entry.value("file", std::string());
  if (file.empty()) return;
  const fs::path host = ToHostPath(ToUtf16(file));
  std::error_code ignored;
  if (!host.empty()) fs::remove(host, ignored);
}

std::u16string Text(const json& value, const char* name) { return ToUtf16(value.value(name, std::string())); }

// The hook is held in a function-local static; every read or write of it goes through g_hookMutex.
std::function<void()>& ClientSessionHook() {
  static std::function<void()> hook;
  return hook;
}
std::mutex g_hookMutex;

// The hook is copied under the mutex and called outside it. This lets the hook call
// SetClientSessionHook, and a concurrent replacement cannot destroy the function while it runs.
void DropClientSessions() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = ClientSessionHook();
  }
  if (hook) hook();
}

// Lays an entry into a caller's buffer: the structure, then its texts. The needed size when it does
// not fit.
uint32_t FillEntryInfo(const json& entry, void* buffer, uint32_t size, bool* fitted) {
  const std::u16string url = Text(entry, "url");
  const std::u16string file = Text(entry, "file");
  const std::u16string headers = Text(entry, "headers");
  const std::u16string extension = Text(entry, "extension");
  // Counts characters, each text with its terminator; the file text is left out when it is empty.
  // Example: a 10-character URL, no file, no headers and "png" give 11+1+4 = 16 characters, so the
  // structure plus 32 bytes.
  const size_t texts = (url.size() + 1) + (file.empty() ? 0 : file.size() + 1) + (headers.size() + 1) +
                       (extension.size() + 1);
  const size_t needed = sizeof(INTERNET_CACHE_ENTRY_INFOW) + texts * sizeof(char16_t);
  *fitted = buffer && needed <= size;
  // The needed size comes back whether or not it fits; a null buffer never fits.
  if (!*fitted) return static_cast<uint32_t>(needed);
  auto* info = static_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer);
  // The caller's dwStructSize survives the clearing; every other field starts at zero, so
  // ExpireTime and the hit rate stay 0.
  const uint32_t structSize = info->dwStructSize;
  std::memset(info, 0, sizeof(*info));
  info->dwStructSize = structSize;
  // The texts follow the structure directly. Its pointers point into the caller's buffer and hold
  // only while that buffer lives.
  char16_t* text = reinterpret_cast<char16_t*>(info + 1);
  auto put = [&text](const std::u16string& value) {
    char16_t* start = text;
    std::copy(value.begin(), value.end(), text);
    text += value.size();
    *text++ = 0;
    return start;
  };
  info->lpszSourceUrlName = put(url);
  info->lpszLocalFileName = file.empty() ? nullptr : put(file);
  info->lpHeaderInfo = put(headers);
  // The header size counts characters without the terminator.
  info->dwHeaderInfoSize = static_cast<uint32_t>(headers.size());
  info->lpszFileExtension = put(extension);
  info->CacheEntryType = entry.value("type", 0u);
  const uint64_t bytes = entry.value("size", uint64_t{0});
  info->dwSizeLow = static_cast<uint32_t>(bytes);
  info->dwSizeHigh = static_cast<uint32_t>(bytes >> 32);
  // One stored time serves as the modified, accessed and synced time.
  info->LastModifiedTime = info->LastAccessTime = info->LastSyncTime = entry.value("time", uint64_t{0});
  info->dwUseCount = 1;
  return static_cast<uint32_t>(needed);
}

}  // namespace

// ---- Store

bool AddUrlCacheEntry(const NewCacheEntry& entry, int32_t* error) {
  auto fail = [error](int32_t code) {
    if (error) *error = code;
    return false;
  };
  if (entry.url.empty()) return fail(ERROR_INVALID_PARAMETER);
  EntryFileName name;
  // A cookie gets a file even with empty content; other entries get one only when they have
  // content.
  const bool hasFile = !entry.content.empty() || (entry.type & COOKIE_CACHE_ENTRY);
  if (hasFile) {
    name = MakeEntryFileName(entry.url, entry.type);
    if (name.path.empty()) return fail(ERROR_PATH_NOT_FOUND);
    const fs::path host = ToHostPath(name.path);
    std::error_code ec;
    // Errors here are ignored; the open that follows reports a folder it could not create as
    // ERROR_WRITE_FAULT.
    fs::create_directories(host.parent_path(), ec);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << entry.content;
    if (!out.flush()) return fail(ERROR_WRITE_FAULT);
  }
  bool groupMissing = false;
  const bool written = ChangeStore([&](json& store) {
    if (entry.groupId != 0) {
      const json& groups = store["groups"];
      // A group id that is not in the store stops the change, and nothing is written.
      if (std::find(groups.begin(), groups.end(), entry.groupId) == groups.end()) {
        groupMissing = true;
        return false;
      }
    }
    json& entries = store["entries"];
    const std::string url = ToUtf8(entry.url);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      // The same URL replaces its old entry. The old file is deleted only when its path differs,
      // because a file at the same path was just rewritten.
      if (it->value("url", std::string()) == url) {
        if (it->value("file", std::string()) != ToUtf8(name.path)) RemoveEntryFile(*it);
        entries.erase(it);
        break;
      }
    }
    // The entry goes to the end, so a replaced entry moves to the end of later searches.
    entries.push_back({{"url", url}, {"type", entry.type}, {"file", ToUtf8(name.path)},
                       {"extension", ToUtf8(name.extension)}, {"headers", ToUtf8(entry.headers)},
                       {"size", entry.content.size()}, {"group", entry.groupId}, {"time", FileTimeNow()}});
    return true;
  });
  // Checked before the write result, because ChangeStore answers true when the change declined.
  if (groupMissing) return fail(ERROR_FILE_NOT_FOUND);
  return written || fail(ERROR_WRITE_FAULT);
}

std::vector<CacheEntrySummary> ListUrlCacheEntries() {
  std::vector<CacheEntrySummary> list;
  const json store = SnapshotStore();
  for (const json& entry : store["entries"])
    list.push_back({Text(entry, "url"), entry.value("type", 0u), Text(entry, "file"), entry.value("size", uint64_t{0}),
                    entry.value("group", int64_t{0})});
  return list;
}

bool AddHistoryEntry(const HistoryEntry& entry) {
  return ChangeStore([&](json& store) {
    // History items are appended; the same URL may appear several times.
    store["history"].push_back({{"url", ToUtf8(entry.url)}, {"title", ToUtf8(entry.title)}, {"time", FileTimeNow()}});
    return true;
  });
}

std::vector<HistoryEntry> ListHistory() {
  std::vector<HistoryEntry> list;
  const json store = SnapshotStore();
  for (const json& item : store["history"]) list.push_back({Text(item, "url"), Text(item, "title")});
  return list;
}

bool AddSslSession(const SslSession& session) {
  return ChangeStore([&](json& store) {
    store["sslSessions"].push_back({{"host", ToUtf8(session.host)}, {"port", session.port}, {"time", FileTimeNow()}});
    return true;
  });
}

std::vector<SslSession> ListSslSessions() {
  std::vector<SslSession> list;
  const json store = SnapshotStore();
  for (const json& item : store["sslSessions"])
    list.push_back({Text(item, "host"), item.value("port", uint16_t{443})});
  return list;
}

std::vector<int64_t> ListUrlCacheGroups() { return SnapshotStore()["groups"].get<std::vector<int64_t>>(); }

uint32_t UrlCacheHeaderData(uint32_t index) {
  // An index out of range reads as 0, the same as unset.
  if (index >= kHeaderDataCount) return 0;
  return SnapshotStore()["headerData"][index].get<uint32_t>();
}

// ---- Calls

void SetClientSessionHook(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  ClientSessionHook() = std::move(hook);
}

bool SystemLibraryPresent(std::u16string_view dllName) {
  // Without SystemRoot the folder is C:\Windows. ToHostPath applies the 32-bit redirection for
  // C:\Windows\System32, so a WOW64 process looks in SysWOW64 unless this thread has turned
  // redirection off.
  const std::u16string windir = GetWindowsEnvironmentVariable(u"SystemRoot").value_or(u"C:\\Windows");
  const fs::path file = ToHostPath(windir + u"\\System32\\" + std::u16string(dllName));
  std::error_code ec;
  return !file.empty() && fs::is_regular_file(file, ec);
}

int SslEmptyCache() {
  const bool emptied = ChangeStore([](json& store) {
    store["sslSessions"] = json::array();
    return true;
  });
  // The client's sessions are dropped even when the store could not be written.
  DropClientSessions();
  return emptied ? 1 : 0;
}

int InternetSetOption(uint32_t option) {
  // Only the end-of-session option does anything; any other option returns 0.
  if (option != INTERNET_OPTION_END_BROWSER_SESSION) return 0;
  DropClientSessions();
  return 1;
}

bool IncrementUrlCacheHeaderData(uint32_t index, uint32_t* value) {
  if (index >= kHeaderDataCount) return false;
  uint32_t result = 0;
  const bool written = ChangeStore([&](json& store) {
    // The addition is in uint32_t, so 0xFFFFFFFF wraps to 0.
    result = store["headerData"][index].get<uint32_t>() + 1;
    store["headerData"][index] = result;
    return true;
  });
  // *value is set only when the store was written.
  if (written && value) *value = result;
  return written;
}

int64_t CreateUrlCacheGroup() {
  int64_t id = 0;
  if (!ChangeStore([&](json& store) {
        // Ids come from nextGroup, which only grows, so a deleted group's id is never handed out
        // again.
        id = store["nextGroup"].get<int64_t>();
        store["nextGroup"] = id + 1;
        store["groups"].push_back(id);
        return true;
      }))
    return 0;
  return id;
}

int32_t ClearHistory() {
  std::vector<json> removed;
  // History items and URLHISTORY entries go under the lock; their files are deleted after it. When
  // the write fails, no file is touched.
  const bool written = ChangeStore([&](json& store) {
    store["history"] = json::array();
    json kept = json::array();
    for (json& entry : store["entries"]) {
      if (entry.value("type", 0u) & URLHISTORY_CACHE_ENTRY) removed.push_back(entry);
      else kept.push_back(std::move(entry));
    }
    store["entries"] = std::move(kept);
    return true;
  });
  if (!written) return HResultFromWin32(ERROR_WRITE_FAULT);
  for (const json& entry : removed) RemoveEntryFile(entry);
  return S_OK;
}

// ---- Searches

struct UrlCacheSearch::State {
  // Marks a group search, so the entry calls reject it with ERROR_INVALID_HANDLE, and the reverse.
  bool groups = false;
  std::vector<int64_t> groupIds;
  std::vector<json> entries;  // the entries the search matched when it started
  size_t position = 0;        // the entry or group the next call hands out
};

UrlCacheSearch::UrlCacheSearch() = default;
UrlCacheSearch::~UrlCacheSearch() = default;
UrlCacheSearch::UrlCacheSearch(UrlCacheSearch&&) noexcept = default;
UrlCacheSearch& UrlCacheSearch::operator=(UrlCacheSearch&&) noexcept = default;
bool UrlCacheSearch::IsOpen() const { return state_ != nullptr; }
void UrlCacheSearch::Close() { state_.reset(); }

int32_t FindFirstUrlCacheGroup(int64_t* groupId, UrlCacheSearch& search) {
  // Any earlier search closes first, even when the new one finds nothing.
  search.Close();
  auto state = std::make_unique<UrlCacheSearch::State>();
  state->groups = true;
  state->groupIds = SnapshotStore()["groups"].get<std::vector<int64_t>>();
  // With no groups the search stays closed.
  if (state->groupIds.empty()) return ERROR_NO_MORE_ITEMS;
  *groupId = state->groupIds[0];
  state->position = 1;
  search.state_ = std::move(state);
  return ERROR_SUCCESS;
}

int32_t FindNextUrlCacheGroup(UrlCacheSearch& search, int64_t* groupId) {
  if (!search.state_ || !search.state_->groups) return ERROR_INVALID_HANDLE;
  UrlCacheSearch::State& state = *search.state_;
  if (state.position >= state.groupIds.size()) return ERROR_NO_MORE_ITEMS;
  *groupId = state.groupIds[state.position++];
  return ERROR_SUCCESS;
}

int32_t DeleteUrlCacheGroup(int64_t groupId, uint32_t flags) {
  bool found = false;
  std::vector<json> removed;
  // An unknown group makes the change answer false, and found stays false, giving
  // ERROR_FILE_NOT_FOUND.
  const bool written = ChangeStore([&](json& store) {
    json& groups = store["groups"];
    auto it = std::find(groups.begin(), groups.end(), groupId);
    if (it == groups.end()) return false;
    found = true;
    groups.erase(it);
    json kept = json::array();
    for (json& entry : store["entries"]) {
      if (entry.value("group", int64_t{0}) != groupId) {
        kept.push_back(std::move(entry));
      } else if (flags & CACHEGROUP_FLAG_FLUSHURL_ONDELETE) {
        removed.push_back(entry);
      } else {
        entry["group"] = 0;  // the entry stays, outside any group
        kept.push_back(std::move(entry));
      }
    }
    store["entries"] = std::move(kept);
    return true;
  });
  if (!found) return ERROR_FILE_NOT_FOUND;
  if (!written) return ERROR_WRITE_FAULT;
  for (const json& entry : removed) RemoveEntryFile(entry);
  return ERROR_SUCCESS;
}

int32_t FindFirstUrlCacheEntryEx(uint32_t filter, void* buffer, uint32_t* size, UrlCacheSearch& search) {
  search.Close();
  if (!size) return ERROR_INVALID_PARAMETER;
  auto state = std::make_unique<UrlCacheSearch::State>();
  // The search keeps a copy of the matches taken at the start. Later changes are not seen, so
  // ClearUrlCache can delete each entry while it iterates.
  const json store = SnapshotStore();
  for (const json& entry : store["entries"])
    if (entry.value("type", 0u) & filter) state->entries.push_back(entry);
  if (state->entries.empty()) return ERROR_NO_MORE_ITEMS;
  bool fitted = false;
  *size = FillEntryInfo(state->entries[0], buffer, *size, &fitted);
  if (!fitted) return ERROR_INSUFFICIENT_BUFFER;  // no search is opened
  state->position = 1;
  search.state_ = std::move(state);
  return ERROR_SUCCESS;
}

int32_t FindNextUrlCacheEntryEx(UrlCacheSearch& search, void* buffer, uint32_t* size) {
  if (!search.state_ || search.state_->groups) return ERROR_INVALID_HANDLE;
  if (!size) return ERROR_INVALID_PARAMETER;
  UrlCacheSearch::State& state = *search.state_;
  if (state.position >= state.entries.size()) return ERROR_NO_MORE_ITEMS;
  bool fitted = false;
  *size = FillEntryInfo(state.entries[state.position], buffer, *size, &fitted);
  if (!fitted) return ERROR_INSUFFICIENT_BUFFER;  // the same entry comes again with a bigger buffer
  ++state.position;
  return ERROR_SUCCESS;
}

int32_t DeleteUrlCacheEntry(std::u16string_view url) {
  // Matches the URL byte for byte in UTF-8, case included; only the first match is removed.
  const std::string key = ToUtf8(url);
  std::optional<json> removed;
  const bool written = ChangeStore([&](json& store) {
    json& entries = store["entries"];
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->value("url", std::string()) == key) {
        removed = *it;
        entries.erase(it);
        return true;
      }
    }
    return false;
  });
  // Checked before the write result, because no match makes the change answer false and
  // ChangeStore answer true.
  if (!removed) return ERROR_FILE_NOT_FOUND;
  if (!written) return ERROR_WRITE_FAULT;
  // The file is deleted only after the lock is released.
  RemoveEntryFile(*removed);
  return ERROR_SUCCESS;
}

}  // namespace Kestrilon::Platform
