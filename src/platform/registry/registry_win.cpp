// The registry on Windows: advapi32 on the machine's own registry. The views, the merged HKCR and the
// rights of a handle are Windows' own; a 32-bit program on 64-bit Windows passes KEY_WOW64_64KEY or
// KEY_WOW64_32KEY through to reach a view.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/win32_api.h"

namespace Kestrilon::Platform {

struct RegistryKey::State {
  HKEY key = nullptr;
  RegistryRoot root = RegistryRoot::LocalMachine;
  std::vector<std::u16string> logical;  // the path below the root as the program named it
  uint32_t view = 0;                    // KEY_WOW64_64KEY, KEY_WOW64_32KEY or 0 (the process's own view)
  uint32_t access = 0;
  ~State() {
    if (key) ::RegCloseKey(key);
  }
};

namespace {

constexpr uint32_t kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

HKEY PredefinedKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegistryRoot::CurrentUser: return HKEY_CURRENT_USER;
    case RegistryRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryRoot::Users: return HKEY_USERS;
  }
  return nullptr;
}

// RegDeleteKeyExW (Vista, 64-bit XP) names the view to delete in; 32-bit Windows XP has only its one view
// and RegDeleteKeyW.
LSTATUS DeleteKey(HKEY parent, const wchar_t* subKey, uint32_t view) {
  using DeleteKeyEx = LSTATUS(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
  static const auto deleteKeyEx = SystemFunction<DeleteKeyEx>(L"advapi32.dll", "RegDeleteKeyExW");
  return deleteKeyEx ? deleteKeyEx(parent, subKey, view, 0) : ::RegDeleteKeyW(parent, subKey);
}

// Opens a key of a tree about to be deleted with kTreeDeletionAccess, and KEY_SET_VALUE only when it
// holds values: no more, so that a key the user may delete but not otherwise change still goes.
LSTATUS OpenForTreeDeletion(HKEY parent, const wchar_t* name, uint32_t view, HKEY& key) {
  LSTATUS result = ::RegOpenKeyExW(parent, name, 0, kTreeDeletionAccess | view, &key);
  DWORD values = 0;
  if (result != ERROR_SUCCESS || ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                                    nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
      values == 0)
    return result;
  ::RegCloseKey(key);
  key = nullptr;
  return ::RegOpenKeyExW(parent, name, 0, kTreeDeletionAccess | KEY_SET_VALUE | view, &key);
}

// Deletes the sub-keys and values of `key`, as RegDeleteTreeW does; by hand, as Windows XP has no
// RegDeleteTreeW, so that every Windows takes the one way the tests take.
LSTATUS DeleteContents(HKEY key, uint32_t view) {
  std::vector<wchar_t> name(16384);  // the longest value name, and more than any key name
  while (true) {
    DWORD length = static_cast<DWORD>(name.size());
    LSTATUS result = ::RegEnumKeyExW(key, 0, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) return result;
    HKEY child = nullptr;
    if ((result = OpenForTreeDeletion(key, name.data(), view, child)) != ERROR_SUCCESS) return result;
    result = DeleteContents(child, view);
    ::RegCloseKey(child);
    if (result == ERROR_SUCCESS) result = DeleteKey(key, name.data(), view);
    if (result != ERROR_SUCCESS) return result;
  }
  while (true) {
    DWORD length = static_cast<DWORD>(name.size());
    LSTATUS result = ::RegEnumValueW(key, 0, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (result == ERROR_SUCCESS) result = ::RegDeleteValueW(key, name.data());
    if (result != ERROR_SUCCESS) return result;
  }
}

std::u16string Join(const std::vector<std::u16string>& components, size_t from = 0) {
  std::u16string path;
  for (size_t i = from; i < components.size(); ++i) {
    if (!path.empty()) path += u'\\';
    path += components[i];
  }
  return path;
}

// Opens (or creates) `path` below `root`, or below `parent` when given. A sub-key keeps its parent's view
// unless it asks for the other one; then it is the same key named from the root in that view.
int32_t OpenOrCreate(RegistryRoot root, const RegistryKey::State* parent, std::u16string_view path, uint32_t access,
                     bool create, std::unique_ptr<RegistryKey::State>& out, bool* created) {
  if (created) *created = false;
  std::vector<std::u16string> below;
  if (!SplitKeyPath(path, below)) return ERROR_INVALID_PARAMETER;
  auto state = std::make_unique<RegistryKey::State>();
  state->root = root;
  state->view = access & kViewFlags;
  state->access = access;
  HKEY from = PredefinedKey(root);
  size_t firstNamed = 0;  // the components named relative to `from`
  if (parent) {
    state->logical = parent->logical;
    if (state->view == 0 || state->view == parent->view) {
      from = parent->key;
      firstNamed = parent->logical.size();
      state->view = parent->view;
    }
  }
  state->logical.insert(state->logical.end(), below.begin(), below.end());
  const std::wstring name = ToWide(Join(state->logical, firstNamed));
  const REGSAM rights = (access & ~kViewFlags) | state->view;
  LSTATUS result = ERROR_FILE_NOT_FOUND;
  if (create && parent && !(parent->access & KEY_CREATE_SUB_KEY)) {
    // A handle without the right to add keys still opens one that exists.
    result = ::RegOpenKeyExW(from, name.c_str(), 0, rights, &state->key);
    if (result == ERROR_FILE_NOT_FOUND) result = ERROR_ACCESS_DENIED;
  } else if (create) {
    DWORD disposition = 0;
    result = ::RegCreateKeyExW(from, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, rights, nullptr, &state->key,
                               &disposition);
    if (result == ERROR_SUCCESS && created) *created = disposition == REG_CREATED_NEW_KEY;
  } else {
    result = ::RegOpenKeyExW(from, name.c_str(), 0, rights, &state->key);
  }
  if (result != ERROR_SUCCESS) {
    state->key = nullptr;
    return static_cast<int32_t>(result);
  }
  out = std::move(state);
  return ERROR_SUCCESS;
}

// Deleting needs a right to change the key, whatever the system would let a handle without one do.
bool CanChange(const RegistryKey::State& state) {
  return (state.access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE)) != 0;
}

// The key's name in the kernel's namespace ("\REGISTRY\MACHINE\SOFTWARE\Wow6432Node\X"): the key the
// views actually led to. ntdll's NtQueryKey has no import library entry in every SDK, so it is looked up.
std::u16string KernelName(HKEY key) {
  using NtQueryKeyFunction = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<NtQueryKeyFunction>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
  if (!query) return {};
  constexpr int kKeyNameInformation = 3;
  std::vector<uint8_t> buffer(1024);
  for (;;) {
    ULONG needed = 0;
    LONG status = query(key, kKeyNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status >= 0) break;
    if (needed <= buffer.size()) return {};
    buffer.resize(needed);
  }
  ULONG bytes = 0;
  std::memcpy(&bytes, buffer.data(), sizeof bytes);
  return FromWide(reinterpret_cast<const wchar_t*>(buffer.data() + sizeof bytes), bytes / sizeof(wchar_t));
}

// The kernel name as reg.exe prints it below the root the key was opened from.
std::u16string DisplayName(RegistryRoot root, std::u16string_view kernel, const std::vector<std::u16string>& logical) {
  std::vector<std::u16string_view> parts;
  for (size_t start = 0; start <= kernel.size();) {
    size_t end = std::min(kernel.find(u'\\', start), kernel.size());
    if (end > start) parts.push_back(kernel.substr(start, end - start));
    start = end + 1;
  }
  // parts: REGISTRY, MACHINE or USER, then the path (below USER: the SID first).
  size_t skip = 2;
  if (root == RegistryRoot::CurrentUser) skip = 3;
  if (root == RegistryRoot::ClassesRoot) {
    // \REGISTRY\MACHINE\SOFTWARE\Classes\... or the user's \REGISTRY\USER\<sid>_Classes\... (or
    // <sid>\Software\Classes\...): what follows the classes key.
    for (size_t i = 2; i < parts.size(); ++i) {
      if (EqualsIgnoreCase(parts[i], u"Classes") || parts[i].ends_with(u"_Classes")) {
        skip = i + 1;
        break;
      }
    }
  }
  // Each component in the case the program named it; the ones the view added (Wow6432Node) as stored.
  std::u16string name(RootName(root));
  size_t next = 0;
  for (size_t i = skip; i < parts.size(); ++i) {
    const bool named = next < logical.size() && EqualsIgnoreCase(parts[i], logical[next]);
    name.append(u"\\").append(named ? std::u16string_view(logical[next++]) : parts[i]);
  }
  return name;
}

}  // namespace

RegistryKey::RegistryKey() = default;
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;

int32_t RegistryKey::Open(RegistryRoot root, std::u16string_view path, uint32_t access, RegistryKey& key) {
  std::unique_ptr<State> state;
  int32_t result = OpenOrCreate(root, nullptr, path, access, false, state, nullptr);
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

int32_t RegistryKey::Create(RegistryRoot root, std::u16string_view path, uint32_t access, RegistryKey& key,
                            bool* created) {
  std::unique_ptr<State> state;
  int32_t result = OpenOrCreate(root, nullptr, path, access, true, state, created);
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

int32_t RegistryKey::OpenSubKey(std::u16string_view path, uint32_t access, RegistryKey& key) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  std::unique_ptr<State> state;
  int32_t result = OpenOrCreate(state_->root, state_.get(), path, access, false, state, nullptr);
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

int32_t RegistryKey::CreateSubKey(std::u16string_view path, uint32_t access, RegistryKey& key, bool* created) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  std::unique_ptr<State> state;
  int32_t result = OpenOrCreate(state_->root, state_.get(), path, access, true, state, created);
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

bool RegistryKey::IsOpen() const { return state_ != nullptr; }
void RegistryKey::Close() { state_.reset(); }

std::u16string RegistryKey::FullName() const {
  if (!state_) return {};
  const std::u16string kernel = KernelName(state_->key);
  if (kernel.empty()) return std::u16string(RootName(state_->root)) + (state_->logical.empty() ? u"" : u"\\") +
                             Join(state_->logical);
  return DisplayName(state_->root, kernel, state_->logical);
}

int32_t RegistryKey::QueryValue(std::u16string_view name, uint32_t* type, std::vector<uint8_t>& data) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  const std::wstring valueName = ToWide(name);
  // The value may grow between the size query and the read (another process writing): ask again.
  DWORD size = 0;
  DWORD kind = REG_NONE;
  LSTATUS result = ::RegQueryValueExW(state_->key, valueName.c_str(), nullptr, &kind, nullptr, &size);
  while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
    data.resize(size);
    result = ::RegQueryValueExW(state_->key, valueName.c_str(), nullptr, &kind, data.data(), &size);
    if (result == ERROR_SUCCESS) {
      data.resize(size);
      if (type) *type = kind;
      return ERROR_SUCCESS;
    }
  }
  return static_cast<int32_t>(result);
}

int32_t RegistryKey::SetValue(std::u16string_view name, uint32_t type, const void* data, uint32_t size) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (size && !data) return ERROR_INVALID_PARAMETER;
  const std::wstring valueName = ToWide(name);
  return static_cast<int32_t>(
      ::RegSetValueExW(state_->key, valueName.c_str(), 0, type, static_cast<const BYTE*>(data), size));
}

int32_t RegistryKey::DeleteValue(std::u16string_view name) {
  if (!state_) return ERROR_INVALID_HANDLE;
  const std::wstring valueName = ToWide(name);
  return static_cast<int32_t>(::RegDeleteValueW(state_->key, valueName.c_str()));
}

int32_t RegistryKey::DeleteSubKey(std::u16string_view path) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!CanChange(*state_)) return ERROR_ACCESS_DENIED;
  std::vector<std::u16string> below;
  if (!SplitKeyPath(path, below)) return ERROR_INVALID_PARAMETER;
  const std::wstring subKey = ToWide(path);
  // A key that still has sub-keys is refused (ERROR_ACCESS_DENIED), as RegDeleteKeyExW does.
  return static_cast<int32_t>(DeleteKey(state_->key, subKey.c_str(), state_->view));
}

int32_t RegistryKey::DeleteTree(std::u16string_view path) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!CanChange(*state_)) return ERROR_ACCESS_DENIED;
  std::vector<std::u16string> below;
  if (!SplitKeyPath(path, below)) return ERROR_INVALID_PARAMETER;
  if (path.empty()) return static_cast<int32_t>(DeleteContents(state_->key, state_->view));
  const std::wstring subKey = ToWide(path);
  HKEY key = nullptr;
  LSTATUS result = OpenForTreeDeletion(state_->key, subKey.c_str(), state_->view, key);
  if (result != ERROR_SUCCESS) return static_cast<int32_t>(result);
  result = DeleteContents(key, state_->view);
  ::RegCloseKey(key);
  return static_cast<int32_t>(result == ERROR_SUCCESS ? DeleteKey(state_->key, subKey.c_str(), state_->view) : result);
}

int32_t RegistryKey::EnumKey(uint32_t index, std::u16string& name) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  wchar_t buffer[256];  // key names are at most 255 characters
  DWORD length = static_cast<DWORD>(std::size(buffer));
  LSTATUS result = ::RegEnumKeyExW(state_->key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (result == ERROR_SUCCESS) name = FromWide(buffer, length);
  return static_cast<int32_t>(result);
}

int32_t RegistryKey::EnumValue(uint32_t index, std::u16string& name, uint32_t* type,
                               std::vector<uint8_t>* data) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  std::wstring buffer(16384, L'\0');  // value names are at most 16383 characters
  for (;;) {
    DWORD length = static_cast<DWORD>(buffer.size());
    DWORD size = 0;
    DWORD kind = REG_NONE;
    LSTATUS result = ::RegEnumValueW(state_->key, index, buffer.data(), &length, nullptr, &kind, nullptr,
                                     data ? &size : nullptr);
    if (result != ERROR_SUCCESS) return static_cast<int32_t>(result);
    if (data) {
      data->resize(size);
      length = static_cast<DWORD>(buffer.size());
      result = ::RegEnumValueW(state_->key, index, buffer.data(), &length, nullptr, &kind, data->data(), &size);
      if (result == ERROR_MORE_DATA) continue;  // written in between: read it again
      if (result != ERROR_SUCCESS) return static_cast<int32_t>(result);
      data->resize(size);
    }
    name = FromWide(buffer.data(), length);
    if (type) *type = kind;
    return ERROR_SUCCESS;
  }
}

int32_t RegistryKey::QueryInfo(uint32_t* subKeyCount, uint32_t* valueCount) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  DWORD keys = 0, values = 0;
  LSTATUS result = ::RegQueryInfoKeyW(state_->key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values,
                                      nullptr, nullptr, nullptr, nullptr);
  if (result != ERROR_SUCCESS) return static_cast<int32_t>(result);
  if (subKeyCount) *subKeyCount = keys;
  if (valueCount) *valueCount = values;
  return ERROR_SUCCESS;
}

}  // namespace Kestrilon::Platform
