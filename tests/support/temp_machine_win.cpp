// On Windows the machine is the one the tests run on: the throw-away Wine prefix of the test run. The
// profile cannot be chosen (the prefix is 64-bit Windows, the tests a 32-bit program on it); tests that
// need another Windows skip themselves. So that tests do not see each other's keys, the sub-keys a test
// adds below the places tests write to are deleted again when its machine goes, and the few trees whose
// values tests change (the browser's zones and zone map) are put back as they were, and so are the moves
// left for Windows' next start. Likewise the files and folders a test adds to the few folders tests write
// to (the drive's root, the program folders, the system folders and the program data folder, where the
// repair journal is kept) are removed again, and the user's data folder is a new one in the machine's
// temporary folder.
#include <cwctype>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/fs.h"
#include "support/saved_registry.h"
#include "support/scoped_environment.h"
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
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion", 0},  // a new prefix has no Ext, no Policies
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings", 0},
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies", 0},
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
};

// The folders whose new entries go again, seen with file-system redirection off (System32 is the
// 64-bit one then, as SysWOW64 is itself).
std::vector<std::filesystem::path> WatchedFolders() {
  wchar_t windows[MAX_PATH];
  const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  const std::filesystem::path windowsFolder(std::wstring(windows, length));
  const std::filesystem::path drive = windowsFolder.root_path();
  // The program data folder holds the repair journal (ProgramData\Kestrilon\Journal).
  return {drive,         drive / L"Program Files",    drive / L"Program Files (x86)",
          windowsFolder, windowsFolder / L"System32", windowsFolder / L"SysWOW64",
          drive / L"ProgramData", drive / L"ProgramData" / L"Kestrilon"};
}

// Switches the calling thread's file-system redirection off while it lives.
class RedirectionOff {
 public:
  RedirectionOff() { disabled_ = Platform::Wow64DisableFsRedirection(&old_); }
  ~RedirectionOff() {
    if (disabled_) Platform::Wow64RevertFsRedirection(old_);
  }
  RedirectionOff(const RedirectionOff&) = delete;
  RedirectionOff& operator=(const RedirectionOff&) = delete;

 private:
  void* old_ = nullptr;
  bool disabled_ = false;
};

std::set<std::wstring> FolderEntries(const std::filesystem::path& folder) {
  std::set<std::wstring> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.insert(Folded(it->path().filename().wstring()));
  return names;
}

class FolderSnapshot {
 public:
  FolderSnapshot() : folders_(WatchedFolders()) {
    const RedirectionOff off;
    for (const std::filesystem::path& folder : folders_) before_.push_back(FolderEntries(folder));
  }
  ~FolderSnapshot() {
    const RedirectionOff off;
    for (size_t i = 0; i < folders_.size(); ++i) {
      for (const std::wstring& name : FolderEntries(folders_[i])) {
        if (before_[i].count(name)) continue;
        std::error_code ignored;
        std::filesystem::remove_all(folders_[i] / name, ignored);
      }
    }
  }

 private:
  std::vector<std::filesystem::path> folders_;
  std::vector<std::set<std::wstring>> before_;
};

// What a machine puts back when it goes, in the reverse order of these members.
struct MachineState {
  explicit MachineState(const std::filesystem::path& root) {
    const std::string data = (root / "data").string();
    environment.Set("XDG_DATA_HOME", data.c_str());
  }
  ScopedEnvironment environment;
  FolderSnapshot files;
  RegistrySnapshot registry;
  SavedRegistryValue pendingMoves{Platform::RegistryRoot::LocalMachine,
                                  u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                  u"PendingFileRenameOperations"};  // SYSTEM has one view
};

}  // namespace

TempMachine::TempMachine(const std::string& /*profile*/, const std::string& /*edition*/)
    : dir_("kestrilon-machine"), root_(dir_.Path()), cleanup_(std::make_shared<MachineState>(root_)) {}

// As on the image, Windows/System32 is the native folder, which a 32-bit program on 64-bit Windows
// reaches as Sysnative.
std::filesystem::path TempMachine::DriveC(const std::string& relative) const {
  std::filesystem::path path = L"C:\\";
  bool first = true, underWindows = false;
  for (const std::filesystem::path& part : std::filesystem::path(relative)) {
    const std::wstring folded = Folded(part.wstring());
    path /= underWindows && folded == L"system32" && Platform::IsWow64Process() ? std::filesystem::path(L"Sysnative") : part;
    underWindows = first && folded == L"windows";
    first = false;
  }
  return path;
}

}  // namespace Kestrilon::Testing
