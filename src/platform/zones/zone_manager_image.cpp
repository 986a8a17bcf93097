// The zone manager: a zone's attributes and policies in the user's zone keys, the machine's as defaults.
#include <algorithm>

#include "platform/registry/registry.h"
#include "platform/zones/zone_keys.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Platform {

namespace {

// The user's zone key, else the machine's: where a zone's attributes are read from.
int32_t OpenZoneForReading(uint32_t zone, RegistryKey& key) {
  const std::u16string path = ZoneKeys::ZoneKey(zone);
  // Only a missing user key falls back to the machine's; any other error, such as denied access,
  // is returned as it is.
  int32_t error = RegistryKey::Open(HKEY_CURRENT_USER, path, KEY_READ | ZoneKeys::kBrowserView, key);
  if (error == ERROR_FILE_NOT_FOUND)
    error = RegistryKey::Open(HKEY_LOCAL_MACHINE, path, KEY_READ | ZoneKeys::kBrowserView, key);
  return error;
}

// The user's zone key, created from nothing only when the machine knows the zone.
HRESULT OpenZoneForWriting(uint32_t zone, RegistryKey& key) {
  const std::u16string path = ZoneKeys::ZoneKey(zone);
  // Not found only when the user has no key for this zone; other errors go straight to the caller.
  int32_t error = RegistryKey::Open(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE, key);
  if (error == ERROR_FILE_NOT_FOUND) {
    RegistryKey machine;
    // An unknown zone number gets no user key: without the machine's key it is refused, not
    // created.
    if (RegistryKey::Open(HKEY_LOCAL_MACHINE, path, KEY_READ | ZoneKeys::kBrowserView, machine) != ERROR_SUCCESS) return E_INVALIDARG;
    // The new user key starts empty; nothing is copied from the machine's key, so the caller's
    // writes fill it.
    error = RegistryKey::Create(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE, key);
  }
  return HResultFromWin32(error);
}

template <size_t N>
void ReadText(const RegistryKey& key, std::u16string_view name, char16_t (&out)[N]) {
  std::u16string text;
  // A missing or unreadable value leaves the field as the caller had it.
  if (key.GetString(name, text) != ERROR_SUCCESS) return;
  // Cut to leave room for the terminator: with N of 4, "Internet" is stored as "Int".
  const size_t length = std::min(text.size(), N - 1);
  std::copy_n(text.begin(), length, out);
  out[length] = u'\0';
}

template <size_t N>
std::u16string_view TextOf(const char16_t (&field)[N]) {
  // The length runs to the first terminator, or to N when there is none, so an unterminated field
  // is read whole and never past its end.
  return std::u16string_view(field, std::find(field, field + N, u'\0') - field);
}

uint32_t ReadNumber(const RegistryKey& key, std::u16string_view name) {
  uint32_t value = 0;
  // A missing or unreadable number reads as 0.
  return key.GetDword(name, value) == ERROR_SUCCESS ? value : 0;
}

}  // namespace

HRESULT GetZoneAttributes(uint32_t zone, ZONEATTRIBUTES& attributes) {
  if (attributes.cbSize != sizeof(ZONEATTRIBUTES)) return E_INVALIDARG;
  RegistryKey key;
  const int32_t error = OpenZoneForReading(zone, key);
  // Neither the user's nor the machine's key exists: the zone is unknown.
  if (error == ERROR_FILE_NOT_FOUND) return E_INVALIDARG;
  if (error != ERROR_SUCCESS) return HResultFromWin32(error);
  // Every value comes from the one key opened; when the user's key exists but lacks a value, the
  // machine's is not consulted.
  ReadText(key, u"DisplayName", attributes.szDisplayName);
  ReadText(key, u"Description", attributes.szDescription);
  ReadText(key, u"Icon", attributes.szIconPath);
  attributes.dwTemplateMinLevel = ReadNumber(key, u"MinLevel");
  attributes.dwTemplateRecommended = ReadNumber(key, u"RecommendedLevel");
  attributes.dwTemplateCurrentLevel = ReadNumber(key, u"CurrentLevel");
  attributes.dwFlags = ReadNumber(key, u"Flags");
  return S_OK;
}

HRESULT SetZoneAttributes(uint32_t zone, const ZONEATTRIBUTES& attributes) {
  if (attributes.cbSize != sizeof(ZONEATTRIBUTES)) return E_INVALIDARG;
  RegistryKey key;
  HRESULT hr = OpenZoneForWriting(zone, key);
  if (Failed(hr)) return hr;
  // ZAFLAGS_NO_CACHE only tells the manager how to read; it is not a setting of the zone.
  const uint32_t flags = attributes.dwFlags & ~ZAFLAGS_NO_CACHE;
  int32_t error = ERROR_SUCCESS;
  for (auto [name, text] : {std::pair{u"DisplayName", TextOf(attributes.szDisplayName)},
                            std::pair{u"Description", TextOf(attributes.szDescription)},
                            std::pair{u"Icon", TextOf(attributes.szIconPath)}}) {
    // Writes stop at the first failure; those already made stay.
    if (error == ERROR_SUCCESS) error = key.SetString(name, text);
  }
  for (auto [name, value] : {std::pair{u"MinLevel", attributes.dwTemplateMinLevel},
                             std::pair{u"RecommendedLevel", attributes.dwTemplateRecommended},
                             std::pair{u"CurrentLevel", attributes.dwTemplateCurrentLevel},
                             std::pair{u"Flags", flags}}) {
    // Still skipped after a failed string write, so one error code comes back for the whole call.
    if (error == ERROR_SUCCESS) error = key.SetDword(name, value);
  }
  return HResultFromWin32(error);
}

HRESULT CopyTemplatePoliciesToZone(uint32_t templateLevel, uint32_t zone, uint32_t /*reserved*/) {
  const std::optional<std::u16string_view> name = ZoneKeys::TemplateName(templateLevel);
  if (!name) return E_INVALIDARG;
  RegistryKey source;
  std::u16string path(ZoneKeys::kTemplatePolicies);
  path += u'\\';
  path += *name;
  // Templates are read only from the machine's keys, in the browser's view.
  int32_t error = RegistryKey::Open(HKEY_LOCAL_MACHINE, path, KEY_READ | ZoneKeys::kBrowserView, source);
  if (error != ERROR_SUCCESS) return HResultFromWin32(error);
  RegistryKey target;
  HRESULT hr = OpenZoneForWriting(zone, target);
  if (Failed(hr)) return hr;
  std::u16string valueName;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // The loop ends at the first enumeration error, whether the end of the values or a real failure;
  // both return S_OK.
  for (uint32_t index = 0; source.EnumValue(index, valueName, &type, &data) == ERROR_SUCCESS; ++index) {
    // Only DWORD values with policy names are copied; the zone's other values, and policies the
    // template lacks, stay as they were.
    if (type != REG_DWORD || !ZoneKeys::IsPolicyName(valueName)) continue;
    error = target.SetValue(valueName, REG_DWORD, data.data(), static_cast<uint32_t>(data.size()));
    // A failed write stops the copy; the policies copied before it stay.
    if (error != ERROR_SUCCESS) return HResultFromWin32(error);
  }
  return S_OK;
}

}  // namespace Kestrilon::Platform
