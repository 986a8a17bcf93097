// On Windows the machine is the one the tests run on: the throw-away Wine prefix of the test run. The
// profile cannot be chosen (the prefix is 64-bit Windows, the tests a 32-bit program on it); tests that
// need another Windows skip themselves. So that tests do not see each other's keys, the sub-keys a test
// adds below the places tests write to are deleted again when its machine goes, and the few trees whose
// values tests change (the browser's zones and zone map) are put back as they were. Likewise the files
// and folders a test adds to the folders tests write to (drive C:, the system folders, the user's local
// application data with the program's journal and downloads) are removed again.
#include <cwctype>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/temp_machine.h"
#include "platform/win32_api.h"

namespace Kestrilon::Testing {
namespace {

struct WatchedKey {
  HKEY root;
  const wchar_t* path;
  REGSAM view;
};
const WatchedKey kWatchedKeys[] = {
    {HKEY_CURRENT_USER, L"Software", 0},
    {HKEY_CURRENT_USER, L"Software\\Classes", 0},
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\Internet Explorer", 0},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_WOW64_32KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes", KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID", KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID", KEY_WOW64_32KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Interface", KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Interface", KEY_WOW64_32KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", KEY_WOW64_32KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies", KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", KEY_WOW64_64KEY},
};

std::wstring Folded(std::wstring name) {
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

// The sub-key names of a watched key (none when it does not exist).
std::set<std::wstring> SubKeys(const WatchedKey& watched) {
  std::set<std::wstring> names;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(watched.root, watched.path, 0, KEY_READ | watched.view, &key) != ERROR_SUCCESS) return names;
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = 256;
    if (::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.insert(Folded(std::wstring(name, length)));
  }
  ::RegCloseKey(key);
  return names;
}

// Trees saved whole, values included.
const WatchedKey kSavedTrees[] = {
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap", KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap", KEY_WOW64_32KEY},
};

struct SavedTree {
  struct Value {
    std::wstring name;
    DWORD type = 0;
    std::vector<BYTE> data;
  };
  std::vector<Value> values;
  std::vector<std::pair<std::wstring, SavedTree>> keys;
};

SavedTree SaveTree(HKEY key) {
  SavedTree tree;
  std::vector<wchar_t> name(16384);
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size()), type = 0, size = 0;
    if (::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    SavedTree::Value value{std::wstring(name.data(), nameLength), type, std::vector<BYTE>(size)};
    nameLength = static_cast<DWORD>(name.size());
    ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, value.data.data(), &size);
    value.data.resize(size);
    tree.values.push_back(std::move(value));
  }
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = 256;
    if (::RegEnumKeyExW(key, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::wstring subName(name.data(), nameLength);
    HKEY sub = nullptr;
    if (::RegOpenKeyExW(key, subName.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    tree.keys.emplace_back(subName, SaveTree(sub));
    ::RegCloseKey(sub);
  }
  return tree;
}

void RestoreTree(HKEY key, const SavedTree& tree, REGSAM view) {
  for (const SavedTree::Value& value : tree.values)
    ::RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
  for (const auto& [name, sub] : tree.keys) {
    HKEY created = nullptr;
    if (::RegCreateKeyExW(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &created, nullptr) !=
        ERROR_SUCCESS)
      continue;
    RestoreTree(created, sub, view);
    ::RegCloseKey(created);
  }
}

class SavedTrees {
 public:
  SavedTrees() {
    for (const WatchedKey& watched : kSavedTrees) {
      HKEY key = nullptr;
      if (::RegOpenKeyExW(watched.root, watched.path, 0, KEY_READ | watched.view, &key) != ERROR_SUCCESS) {
        trees_.emplace_back();
        continue;
      }
      trees_.emplace_back(SaveTree(key));
      ::RegCloseKey(key);
    }
  }
  ~SavedTrees() {
    for (size_t i = 0; i < std::size(kSavedTrees); ++i) {
      const WatchedKey& watched = kSavedTrees[i];
      HKEY key = nullptr;
      if (::RegOpenKeyExW(watched.root, watched.path, 0, KEY_ALL_ACCESS | watched.view, &key) == ERROR_SUCCESS) {
        ::RegDeleteTreeW(key, nullptr);  // its values and sub-keys; the key itself stays
        if (trees_[i]) RestoreTree(key, *trees_[i], watched.view);
        ::RegCloseKey(key);
      }
      if (!trees_[i]) {
        const std::wstring path(watched.path);
        HKEY parent = nullptr;
        const size_t slash = path.rfind(L'\\');
        if (::RegOpenKeyExW(watched.root, path.substr(0, slash).c_str(), 0, KEY_ALL_ACCESS | watched.view, &parent) ==
            ERROR_SUCCESS) {
          ::RegDeleteKeyExW(parent, path.substr(slash + 1).c_str(), watched.view, 0);
          ::RegCloseKey(parent);
        }
      } else if (!key) {
        HKEY created = nullptr;
        if (::RegCreateKeyExW(watched.root, watched.path, 0, nullptr, 0, KEY_ALL_ACCESS | watched.view, nullptr,
                              &created, nullptr) == ERROR_SUCCESS) {
          RestoreTree(created, *trees_[i], watched.view);
          ::RegCloseKey(created);
        }
      }
    }
  }

 private:
  std::vector<std::optional<SavedTree>> trees_;
};

// Folders whose new entries go again when the machine does (a %VARIABLE% is expanded; a folder that
// does not exist is left alone).
const wchar_t* const kWatchedFolders[] = {
    L"C:\\",
    L"%windir%",
    L"%windir%\\Sysnative",  // the native System32, as a 32-bit program on 64-bit Windows reaches it
    L"%windir%\\SysWOW64",
    L"%ProgramFiles%",
    L"%ProgramW6432%",  // the native Program Files
    L"%LOCALAPPDATA%",
    L"%LOCALAPPDATA%\\kestrilon",
    L"%LOCALAPPDATA%\\kestrilon\\Journal",
};

std::filesystem::path Expanded(const wchar_t* text) {
  wchar_t expanded[MAX_PATH];
  const DWORD length = ::ExpandEnvironmentStringsW(text, expanded, MAX_PATH);
  return length == 0 || length > MAX_PATH ? std::filesystem::path() : std::filesystem::path(expanded);
}

std::set<std::wstring> Entries(const std::filesystem::path& folder) {
  std::set<std::wstring> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.insert(Folded(it->path().filename().wstring()));
  return names;
}

class FolderSnapshot {
 public:
  FolderSnapshot() {
    for (const wchar_t* folder : kWatchedFolders) before_.emplace_back(Expanded(folder), Entries(Expanded(folder)));
  }
  ~FolderSnapshot() {
    for (auto it = before_.rbegin(); it != before_.rend(); ++it) {
      const auto& [folder, names] = *it;
      std::error_code error;
      for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
           entry.increment(error)) {
        if (names.count(Folded(entry->path().filename().wstring()))) continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry->path(), ignored);
      }
    }
  }

 private:
  std::vector<std::pair<std::filesystem::path, std::set<std::wstring>>> before_;
};

class RegistrySnapshot {
 public:
  RegistrySnapshot() {
    for (const WatchedKey& watched : kWatchedKeys) before_.push_back(SubKeys(watched));
  }
  ~RegistrySnapshot() {
    for (size_t i = 0; i < std::size(kWatchedKeys); ++i) {
      const WatchedKey& watched = kWatchedKeys[i];
      HKEY key = nullptr;
      if (::RegOpenKeyExW(watched.root, watched.path, 0, KEY_ALL_ACCESS | watched.view, &key) != ERROR_SUCCESS)
        continue;
      for (const std::wstring& name : SubKeys(watched))
        if (!before_[i].count(name)) ::RegDeleteTreeW(key, name.c_str());
      ::RegCloseKey(key);
    }
  }

 private:
  std::vector<std::set<std::wstring>> before_;
  SavedTrees trees_;
  FolderSnapshot folders_;
};

}  // namespace

TempMachine::TempMachine(const std::string& /*profile*/, const std::string& /*edition*/)
    : dir_("kestrilon-machine"), root_(dir_.Path()), cleanup_(std::make_shared<RegistrySnapshot>()) {}

// As on the image, Windows/System32 is the native folder, which this 32-bit program reaches as Sysnative.
std::filesystem::path TempMachine::DriveC(const std::string& relative) const {
  const std::filesystem::path drive = L"C:\\";
  if (relative.empty()) return drive;
  std::filesystem::path path = drive;
  BOOL wow64 = FALSE;
  bool first = true, underWindows = false;
  for (const std::filesystem::path& part : std::filesystem::path(relative)) {
    const std::wstring folded = Folded(part.wstring());
    if (underWindows && folded == L"system32" && ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64)
      path /= L"Sysnative";
    else
      path /= part;
    underWindows = first && folded == L"windows";
    first = false;
  }
  return path;
}

}  // namespace Kestrilon::Testing
