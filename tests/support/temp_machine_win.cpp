// On Windows the machine is the one the tests run on: the throw-away Wine prefix of the test run. The
// profile cannot be chosen (the prefix is 64-bit Windows, the tests a 32-bit program on it); tests that
// need another Windows skip themselves. So that tests do not see each other's keys, the sub-keys a test
// adds below the places tests write to are deleted again when its machine goes.
#include <cwctype>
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
};

}  // namespace

TempMachine::TempMachine(const std::string& /*profile*/, const std::string& /*edition*/)
    : dir_("kestrilon-machine"), root_(dir_.Path()), cleanup_(std::make_shared<RegistrySnapshot>()) {}

std::filesystem::path TempMachine::DriveC(const std::string& relative) const {
  const std::filesystem::path drive = L"C:\\";
  return relative.empty() ? drive : drive / relative;
}

}  // namespace Kestrilon::Testing
