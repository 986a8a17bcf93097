// The value data Windows stores for the text kinds (UTF-16LE with a terminating null; a multi-string is
// a list of those ended by an empty one), and what both systems build over the key's own calls: the
// sized query, the typed shortcuts and the user-then-machine lookup.
#include <algorithm>
#include <cstring>

#include "platform/bytes/bytes.h"
#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"

namespace Kestrilon::Platform {

// The terminator is included. "ab" becomes six bytes: 'a',0,'b',0,0,0.
std::vector<uint8_t> EncodeRegString(std::u16string_view text) { return ToUtf16LeBytes(text, true); }

std::vector<uint8_t> EncodeRegMultiString(const std::vector<std::u16string>& texts) {
  std::vector<uint8_t> bytes;
  for (const std::u16string& text : texts) {
    std::vector<uint8_t> one = ToUtf16LeBytes(text, true);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  // Two zero bytes close the list. {"a","b"} becomes a\0 b\0 \0, ten bytes in all.
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

std::u16string DecodeRegString(const uint8_t* data, size_t size) {
  std::u16string text = FromUtf16LeBytes(data, size);
  // Text is cut at the first null. With none, find returns npos and min keeps the whole length, so
  // unterminated data is returned in full.
  text.resize(std::min(text.size(), text.find(u'\0')));
  return text;
}

std::vector<std::u16string> DecodeRegMultiString(const uint8_t* data, size_t size) {
  std::vector<std::u16string> texts;
  std::u16string current;
  for (const char16_t c : FromUtf16LeBytes(data, size)) {
    if (c != 0) {
      current += c;
      continue;
    }
    // An empty string inside the data also ends the list, so "a\0\0b\0\0" decodes as {"a"} only.
    if (current.empty()) break;  // the empty string that ends the list
    texts.push_back(std::move(current));
    current.clear();
  }
  if (!current.empty()) texts.push_back(std::move(current));  // a list missing its terminator
  return texts;
}

// ---- Key paths

bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>& components) {
  components.clear();
  // One trailing backslash is allowed. "A\B\" gives {"A","B"}, and "" gives no components with
  // true.
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? path.npos : end - start);
    // A leading or doubled backslash gives an empty part; a part over 255 UTF-16 units also fails.
    // The parts are views into `path`, which must outlive them.
    if (part.empty() || part.size() > 255) return false;
    components.push_back(part);
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& components) {
  std::vector<std::u16string_view> views;
  const bool valid = SplitKeyPath(path, views);
  // Even on failure, the parts gathered before the bad one are copied.
  components.assign(views.begin(), views.end());
  return valid;
}

// ---- Over the calls of each system (registry_key.cpp, registry_win.cpp)

int32_t RegistryKey::QueryValue(std::u16string_view name, uint32_t* type, void* data, uint32_t* size) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  // A buffer without a size is rejected, while a size without a buffer only asks the length.
  if (data && !size) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> bytes;
  uint32_t kind = REG_NONE;
  int32_t result = QueryValue(name, &kind, bytes);
  if (result != ERROR_SUCCESS) return result;
  if (type) *type = kind;
  if (size) {
    uint32_t needed = static_cast<uint32_t>(bytes.size());
    // Too small a buffer copies nothing and reports the length needed. For example, a 10-byte
    // value with *size 8 sets *size to 10 and returns ERROR_MORE_DATA.
    if (data && *size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (data && needed) std::memcpy(data, bytes.data(), needed);
    *size = needed;
  }
  return ERROR_SUCCESS;
}

// ---- Typed shortcuts

int32_t RegistryKey::GetString(std::u16string_view name, std::u16string& value) const {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
  if (int32_t result = QueryValue(name, &type, data); result) return result;
  // REG_MULTI_SZ is accepted too; DecodeRegString stops at the first null, so only its first
  // string comes back.
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return ERROR_INVALID_PARAMETER;
  value = DecodeRegString(data.data(), data.size());
  return ERROR_SUCCESS;
}

int32_t RegistryKey::GetDword(std::u16string_view name, uint32_t& value) const {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
  if (int32_t result = QueryValue(name, &type, data); result) return result;
  // REG_BINARY is read as a number only when it is exactly 4 bytes, little-endian; GetQword does
  // the same with 8.
  if ((type != REG_DWORD && type != REG_BINARY) || data.size() != 4) return ERROR_INVALID_PARAMETER;
  value = ReadLe32(data.data());
  return ERROR_SUCCESS;
}

int32_t RegistryKey::GetQword(std::u16string_view name, uint64_t& value) const {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
  if (int32_t result = QueryValue(name, &type, data); result) return result;
  if ((type != REG_QWORD && type != REG_BINARY) || data.size() != 8) return ERROR_INVALID_PARAMETER;
  value = ReadLe64(data.data());
  return ERROR_SUCCESS;
}

int32_t RegistryKey::GetMultiString(std::u16string_view name, std::vector<std::u16string>& value) const {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
  if (int32_t result = QueryValue(name, &type, data); result) return result;
  if (type != REG_MULTI_SZ) return ERROR_INVALID_PARAMETER;
  value = DecodeRegMultiString(data.data(), data.size());
  return ERROR_SUCCESS;
}

int32_t RegistryKey::SetString(std::u16string_view name, std::u16string_view value, uint32_t type) {
  // Only the two single-string kinds are written here; multi-strings go through SetMultiString.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> data = EncodeRegString(value);
  return SetValue(name, type, data.data(), static_cast<uint32_t>(data.size()));
}

int32_t RegistryKey::SetDword(std::u16string_view name, uint32_t value) {
  uint8_t data[4];
  WriteLe32(data, value);
  return SetValue(name, REG_DWORD, data, 4);
}

int32_t RegistryKey::SetQword(std::u16string_view name, uint64_t value) {
  uint8_t data[8];
  WriteLe64(data, value);
  return SetValue(name, REG_QWORD, data, 8);
}

int32_t RegistryKey::SetMultiString(std::u16string_view name, const std::vector<std::u16string>& value) {
  std::vector<uint8_t> data = EncodeRegMultiString(value);
  return SetValue(name, REG_MULTI_SZ, data.data(), static_cast<uint32_t>(data.size()));
}

// ---- Free functions

int32_t RegGetUSValue(std::u16string_view subKey, std::u16string_view valueName, uint32_t* type,
                      std::vector<uint8_t>& data, bool ignoreCurrentUser) {
  int32_t result = ERROR_FILE_NOT_FOUND;
  // Any failure on the user's side (missing key, missing value, no access) falls through to the
  // machine's. The machine's result is what is returned then.
  if (!ignoreCurrentUser) {
    RegistryKey user;
    result = RegistryKey::Open(HKEY_CURRENT_USER, subKey, KEY_QUERY_VALUE, user);
    if (result == ERROR_SUCCESS) result = user.QueryValue(valueName, type, data);
    if (result == ERROR_SUCCESS) return result;
  }
  RegistryKey machine;
  result = RegistryKey::Open(HKEY_LOCAL_MACHINE, subKey, KEY_QUERY_VALUE, machine);
  if (result == ERROR_SUCCESS) result = machine.QueryValue(valueName, type, data);
  return result;
}

std::u16string_view RootName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return u"HKEY_CLASSES_ROOT";
    case RegistryRoot::CurrentUser: return u"HKEY_CURRENT_USER";
    case RegistryRoot::LocalMachine: return u"HKEY_LOCAL_MACHINE";
    case RegistryRoot::Users: return u"HKEY_USERS";
  }
  // Reached only for a value outside the four roots, giving an empty name.
  return {};
}

}  // namespace Kestrilon::Platform
