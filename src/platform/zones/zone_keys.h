#pragma once
// Where the zone settings live in the registry (private to platform/zones).
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/status.h"

namespace Kestrilon::Platform::ZoneKeys {

// The zone and security managers are the browser's, and on 64-bit Windows the browser reads the
// machine's settings in the 64-bit registry view, whatever the caller's bitness; every key of this
// facility is opened with this flag (Windows ignores it on 32-bit Windows and for HKCU).
inline constexpr uint32_t kBrowserView = KEY_WOW64_64KEY;

// Below HKCU\Software\... and HKLM\SOFTWARE\... alike.
inline constexpr std::u16string_view kInternetSettings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr std::u16string_view kZones = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones";
inline constexpr std::u16string_view kTemplatePolicies =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\TemplatePolicies";
inline constexpr std::u16string_view kZoneMap = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";

inline std::u16string ZoneKey(uint32_t zone) {
  std::u16string path(kZones);
  path += u'\\';
  for (char c : std::to_string(zone)) path += static_cast<char16_t>(c);
  return path;
}

// The template's key name below TemplatePolicies; none for custom or an unknown level.
std::optional<std::u16string_view> TemplateName(uint32_t templateLevel);

// A policy value's name is an action number in hexadecimal ("1200", "1A10").
bool IsPolicyName(std::u16string_view name);

// MapUrlToZone and SetZoneMapping worked out on the ZoneMap keys themselves (zone_map_keys.cpp), as the
// browser's security manager does: the image's manager, and on Windows the writer of a mapping where the
// system's manager has none.
HRESULT MapUrlToZoneInKeys(std::u16string_view url, uint32_t& zone);
HRESULT SetZoneMappingInKeys(uint32_t zone, std::u16string_view pattern, uint32_t flags);

}  // namespace Kestrilon::Platform::ZoneKeys
