// The registry on Windows: advapi32 on the machine's own registry. The views, the merged HKCR and the
// rights of a handle are Windows' own; a 32-bit program on 64-bit Windows passes KEY_WOW64_64KEY or
// KEY_WOW64_32KEY through to reach a view.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/win32_api.h"

namespace Kestrilon::Platform {

struct RegistryKey::State {
  HKEY key = nullptr;
  RegistryRoot root = RegistryRoot::LocalMachine;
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

std::u16string_view RootName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return u"HKEY_CLASSES_ROOT";
    case RegistryRoot::CurrentUser: return u"HKEY_CURRENT_USER";
    case RegistryRoot::LocalMachine: return u"HKEY_LOCAL_MACHINE";
    case RegistryRoot::Users: return u"HKEY_USERS";
  }
  return {};
}

int32_t OpenOrCreate(HKEY parent, RegistryRoot root, std::u16string_view path, uint32_t access, bool create,
                     std::unique_ptr<RegistryKey::State>& out, bool* created) {
  if (created) *created = false;
  const std::wstring name = ToWide(path);
  HKEY key = nullptr;
  LSTATUS result;
  if (create) {
    DWORD disposition = 0;
    result = ::RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                               &disposition);
    if (result == ERROR_SUCCESS && created) *created = disposition == REG_CREATED_NEW_KEY;
  } else {
    result = ::RegOpenKeyExW(parent, name.c_str(), 0, access, &key);
  }
  if (result != ERROR_SUCCESS) return static_cast<int32_t>(result);
  out = std::make_unique<RegistryKey::State>();
  out->key = key;
  out->root = root;
  out->access = access;
  return ERROR_SUCCESS;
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
std::u16string DisplayName(RegistryRoot root, std::u16string_view kernel) {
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
  std::u16string name(RootName(root));
  for (size_t i = skip; i < parts.size(); ++i) name.append(u"\\").append(parts[i]);
  return name;
}

}  // namespace

RegistryKey::RegistryKey() = default;
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;

int32_t RegistryKey::Open(RegistryRoot root, std::u16string_view path, uint32_t access, RegistryKey& key) {
  std::unique_ptr<State> state;
  int32_t result = OpenOrCreate(PredefinedKey(root), root, path, access, false, state, nullptr);
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

int32_t RegistryKey::Create(RegistryRoot root, std::u16string_view path, uint32_t access, RegistryKey& key,
                            bool* created) {
  std::unique_ptr<State> state;
  int32_t result = OpenOrCreate(PredefinedKey(root), root, path, access, true, state, created);
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

int32_t RegistryKey::OpenSubKey(std::u16string_view path, uint32_t access, RegistryKey& key) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  std::unique_ptr<State> state;
  int32_t result = OpenOrCreate(state_->key, state_->root, path, access, false, state, nullptr);
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

int32_t RegistryKey::CreateSubKey(std::u16string_view path, uint32_t access, RegistryKey& key, bool* created) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  std::unique_ptr<State> state;
  int32_t result = OpenOrCreate(state_->key, state_->root, path, access, true, state, created);
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

bool RegistryKey::IsOpen() const { return state_ != nullptr; }
void RegistryKey::Close() { state_.reset(); }

std::u16string RegistryKey::FullName() const {
  if (!state_) return {};
  return DisplayName(state_->root, KernelName(state_->key));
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
  const std::wstring subKey = ToWide(path);
  // A key that still has sub-keys is refused (ERROR_ACCESS_DENIED), as RegDeleteKeyExW does.
  return static_cast<int32_t>(::RegDeleteKeyExW(state_->key, subKey.c_str(), state_->access & kViewFlags, 0));
}

int32_t RegistryKey::DeleteTree(std::u16string_view path) {
  if (!state_) return ERROR_INVALID_HANDLE;
  const std::wstring subKey = ToWide(path);
  return static_cast<int32_t>(::RegDeleteTreeW(state_->key, path.empty() ? nullptr : subKey.c_str()));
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
