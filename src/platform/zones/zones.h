#pragma once
// The browser's security zones, site-to-zone mappings and Compatibility View list, emulated over the
// registry keys the browser itself keeps them in (so a .reg export from Windows means the same here):
//
//   ...\Internet Settings\Zones\<0..4>         the zone's attributes (CurrentLevel, RecommendedLevel,
//                                               MinLevel, Flags, DisplayName, ...) and its policies, one
//                                               REG_DWORD per action named in hexadecimal ("1200")
//   HKLM ...\Internet Settings\TemplatePolicies\<Low|MedLow|Medium|MedHigh|High>   the levels' policies
//   ...\Internet Settings\ZoneMap\Domains\<domain>[\<sub>]   "http" / "https" / "*" = zone
//   ...\Internet Settings\ZoneMap\EscDomains\...             the same, used while the ZoneMap's
//                                                             "IEHarden" is set
//   ...\Internet Settings\ZoneMap\Ranges\<name>               ":Range" = "10.0.0.*", scheme = zone
//   ...\Internet Settings\ZoneMap\ProtocolDefaults            scheme = zone
//   HKCU Software\Microsoft\Internet Explorer\BrowserEmulation\ClearableListData  "UserFilter"
//
// "..." is Software\Microsoft\Windows\CurrentVersion under HKCU (the user's settings, which the zone
// manager reads and writes) and under HKLM (the machine's defaults and mappings). Results are HRESULTs
// (platform/status.h) as the browser's zone and security managers give them.
// On Windows the zone and security managers are urlmon's own (zone_manager_win.cpp,
// security_manager_win.cpp) over the same keys.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace Kestrilon::Platform {

// Zones.
inline constexpr uint32_t URLZONE_LOCAL_MACHINE = 0;
inline constexpr uint32_t URLZONE_INTRANET = 1;
inline constexpr uint32_t URLZONE_TRUSTED = 2;
inline constexpr uint32_t URLZONE_INTERNET = 3;
inline constexpr uint32_t URLZONE_UNTRUSTED = 4;

// Template levels.
inline constexpr uint32_t URLTEMPLATE_CUSTOM = 0x00000;
inline constexpr uint32_t URLTEMPLATE_LOW = 0x10000;
inline constexpr uint32_t URLTEMPLATE_MEDLOW = 0x10500;
inline constexpr uint32_t URLTEMPLATE_MEDIUM = 0x11000;
inline constexpr uint32_t URLTEMPLATE_MEDHIGH = 0x11500;
inline constexpr uint32_t URLTEMPLATE_HIGH = 0x12000;

// Zone flags.
inline constexpr uint32_t ZAFLAGS_REQUIRE_VERIFICATION = 0x4;  // sites of the zone must use HTTPS
inline constexpr uint32_t ZAFLAGS_NO_CACHE = 0x40000;

// SetZoneMapping flags.
inline constexpr uint32_t SZM_CREATE = 0;
inline constexpr uint32_t SZM_DELETE = 1;

// What SetZoneMapping answers for a pattern mapped to another zone, and for a site that is not HTTPS
// in a zone that requires HTTPS.
inline constexpr HRESULT kMappedToAnotherZone = HResultFromWin32(ERROR_FILE_EXISTS);  // 0x80070050
inline constexpr HRESULT kNeedsHttps = E_ACCESSDENIED;                                // 0x80070005

// The browser's ZONEATTRIBUTES, byte for byte (1460 bytes).
struct ZONEATTRIBUTES {
  uint32_t cbSize = sizeof(ZONEATTRIBUTES);
  char16_t szDisplayName[260] = {};
  char16_t szDescription[200] = {};
  char16_t szIconPath[260] = {};
  uint32_t dwTemplateMinLevel = 0;
  uint32_t dwTemplateRecommended = 0;
  uint32_t dwTemplateCurrentLevel = 0;
  uint32_t dwFlags = 0;
};
static_assert(sizeof(ZONEATTRIBUTES) == 1460);

// ---- The zone manager.
// A zone that exists neither for the user nor for the machine, or attributes whose cbSize is not 1460,
// give E_INVALIDARG. Attributes are read from the user's zone key, else the machine's; they are written
// to the user's.
HRESULT GetZoneAttributes(uint32_t zone, ZONEATTRIBUTES& attributes);
HRESULT SetZoneAttributes(uint32_t zone, const ZONEATTRIBUTES& attributes);
// Copies the policies of a template level (not custom) into the user's zone key.
HRESULT CopyTemplatePoliciesToZone(uint32_t templateLevel, uint32_t zone, uint32_t reserved = 0);

// ---- The security manager.
// The zone of an address: the user's mappings, then the machine's (Domains, or EscDomains while
// "IEHarden" is set; Ranges for IPv4 addresses), then host names without a dot, then the scheme's
// ProtocolDefaults, else the Internet zone. A "*" mapping stands for the schemes the browser knows. file:
// addresses: a drive or "localhost" is the local machine, a server the intranet, a relative or escaped
// name the Internet; res: is the local machine. E_INVALIDARG for an address without a scheme.
HRESULT MapUrlToZone(std::u16string_view url, uint32_t& zone, uint32_t flags = 0);
// Creates or deletes the user's mapping of a site pattern ("https://www.site.example", "*.site.example",
// "http://10.1.2.*", "*:www.site.example/path" for the host in every scheme). A pattern already mapped
// to another zone gives kMappedToAnotherZone; a site that is not HTTPS in a zone whose Flags hold
// ZAFLAGS_REQUIRE_VERIFICATION gives kNeedsHttps; deleting a mapping that is not there gives
// HResultFromWin32(ERROR_FILE_NOT_FOUND).
HRESULT SetZoneMapping(uint32_t zone, std::u16string_view pattern, uint32_t flags);

// ---- What the assistant does with them.
// Level indices 0..5 (custom, low, medium-low, medium, medium-high, high) and their template levels.
std::optional<uint32_t> TemplateLevelOfIndex(int32_t levelIndex);
std::optional<int32_t> LevelIndexOfTemplate(uint32_t templateLevel);

// The zone's current and recommended template levels.
HRESULT ReadZoneLevels(uint32_t zone, uint32_t& currentLevel, uint32_t& recommendedLevel);
// Sets the zone's current level to the index's template level (another index keeps the current one)
// and copies that template's policies into the zone. Zones other than 0, 1, 2 and 4 mean zone 3.
HRESULT SetZoneLevel(int32_t zone, int32_t levelIndex);
// The machine-wide mapping trees that must not decide where a site falls (those of the enhanced security
// configuration included), under HKLM's ZoneMap in the 64-bit view: "Domains" and "EscDomains".
inline constexpr std::u16string_view kMachineZoneMapKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";
inline constexpr std::u16string_view kMachineZoneMappingTrees[] = {u"Domains", u"EscDomains"};
// Removes one of those trees with everything in it; a missing tree is no error.
void RemoveMachineZoneMappings(std::u16string_view tree);
// The zone of an address after removing the machine-wide Domains and EscDomains mappings; -1 on failure.
int32_t GetUrlZone(std::u16string_view url);
// Maps the address into the Trusted sites zone (moving it out of another zone, and for a site that is
// not HTTPS lifting the zone's HTTPS requirement for the moment of the mapping). True when mapped.
bool AddTrustedSite(std::u16string_view url);
// The Compatibility View list: the user's "UserFilter" value, else the machine's.
bool IsInCompatibilityList(std::u16string_view site);
// Adds the site to the user's list unless it is listed already. False for an empty site, a site longer
// than 65,535 UTF-16 units, a list value that is damaged (never overwritten) or a failed write.
bool AddToCompatibilityList(std::u16string_view site);
// The all-sites switch "AllSitesCompatibilityMode" (user's value, else the machine's): set and non-zero.
bool IsAllSitesCompatibilityMode();

// ---- The "UserFilter" value (little-endian): a 24-byte header (signatures 0x00001F41 and 0xBAAD0853,
// the entry count, the number of bytes from offset 12 to the end, 1, the entry count again), then per
// site 18 + 2n bytes (12, a FILETIME, 1, n, n UTF-16 units).
inline constexpr size_t kUserFilterHeaderSize = 24;
inline constexpr size_t kUserFilterEntryHeaderSize = 18;
inline constexpr size_t kMaxCompatibilitySiteLength = 0xFFFF;

std::vector<uint8_t> NewUserFilter();
enum class UserFilterWalk { Found, NotFound, Damaged };
// Visits the sites in order until `visit` answers true (Found). Damaged when the header is short or an
// entry reaches past the value; the sites before the damage have been visited then.
UserFilterWalk WalkUserFilter(const uint8_t* data, size_t size,
                              const std::function<bool(std::u16string_view site)>& visit);
// Appends one site to a whole list; false (list unchanged) for a damaged list or a site too long.
bool AppendUserFilterEntry(std::vector<uint8_t>& list, std::u16string_view site);
// Whether a list entry covers the site: the site starts with the entry's name, letter case aside, as the
// browser compares them (so the entry "site.example" covers "site.example.org" too).
bool CompatibilityEntryCovers(std::u16string_view entry, std::u16string_view site);

// ---- A fresh image's settings: the zones, template policies, flags and zone map of a new Windows with
// the given browser (8 on Windows XP and 7, 11 on Windows 10), for the user and the machine (both
// registry views on 64-bit Windows). Windows before Vista has no protected mode. A Win32 error code.
struct ZoneDefaultsProfile {
  uint32_t browserMajorVersion = 11;
  uint32_t windowsMajorVersion = 10;
  bool native64 = true;
};
int32_t SeedZoneDefaults(const ZoneDefaultsProfile& profile);

}  // namespace Kestrilon::Platform
