// The Compatibility View list: the binary "UserFilter" value of the browser, and the all-sites switch.
#include <cstring>

#include "platform/registry/registry.h"
#include "platform/bytes/bytes.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Platform {
namespace {

constexpr std::u16string_view kListKey = u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData";
constexpr std::u16string_view kListValue = u"UserFilter";
constexpr std::u16string_view kEmulationKey = u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation";

}  // namespace

bool IsInCompatibilityList(std::u16string_view site) {
  if (site.empty()) return false;
  uint32_t type = 0;
  std::vector<uint8_t> value;
  // The whole value, whatever its size: a long list is read, not cut off.
  if (RegGetUSValue(kListKey, kListValue, &type, value) != ERROR_SUCCESS) return false;
  return WalkUserFilter(value.data(), value.size(), [site](std::u16string_view entry) {
           return CompatibilityEntryCovers(entry, site);
         }) == UserFilterWalk::Found;
}

bool AddToCompatibilityList(std::u16string_view site) {
  if (site.empty() || site.size() > kMaxCompatibilitySiteLength) return false;
  if (IsInCompatibilityList(site)) return true;
  RegistryKey key;
  constexpr uint32_t access = KEY_READ | KEY_WRITE;
  int32_t error = RegistryKey::Open(HKEY_CURRENT_USER, kListKey, access, key);
  if (error == ERROR_FILE_NOT_FOUND) error = RegistryKey::Create(HKEY_CURRENT_USER, kListKey, access, key);
  if (error != ERROR_SUCCESS) return false;

  uint32_t type = 0;
  std::vector<uint8_t> list;
  error = key.QueryValue(kListValue, &type, list);
  if (error == ERROR_FILE_NOT_FOUND || (error == ERROR_SUCCESS && type != REG_BINARY)) {
    list = NewUserFilter();  // no list yet, or a value of another kind: a new list
  } else if (error != ERROR_SUCCESS) {
    return false;  // the list is there but cannot be read: leave it alone
  }
  // A damaged list is refused here rather than replaced: the customer's other sites stay.
  if (!AppendUserFilterEntry(list, site)) return false;
  return key.SetValue(kListValue, REG_BINARY, list.data(), static_cast<uint32_t>(list.size())) == ERROR_SUCCESS;
}

bool IsAllSitesCompatibilityMode() {
  uint32_t type = 0;
  std::vector<uint8_t> value;
  // The browser reads the switch into four bytes: a longer value does not read.
  if (RegGetUSValue(kEmulationKey, u"AllSitesCompatibilityMode", &type, value) != ERROR_SUCCESS) return false;
  if (value.size() > 4) return false;
  uint8_t bytes[4] = {};
  std::memcpy(bytes, value.data(), value.size());
  return ReadLe32(bytes) != 0;
}

}  // namespace Kestrilon::Platform
