// kestrilon-machine zone: the browser's zones, site mappings and Compatibility View list of the image.
//   zone [levels]                 per zone: number, current and recommended level, flags, built-in name
//                                 (and the image's own display name where that differs)
//   zone level ZONE INDEX         sets the zone's level (0 custom .. 5 high) and copies its template
//   zone map URL                  the zone number an address falls in, as the browser maps it
//   zone add URL ZONE             maps a site pattern into a zone (the user's mapping)
//   zone remove URL ZONE          removes that mapping
//   zone compat [list]            the sites of the Compatibility View list in force
//   zone compat add SITE          adds a site to the user's list
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/zones/zones.h"
#include "tools/kestrilon-machine/commands.h"

namespace Kestrilon::Tools {
namespace {

using namespace Kestrilon::Platform;

int Usage() {
  std::fprintf(stderr, "usage: kestrilon-machine zone [levels]\n"
                       "       kestrilon-machine zone level ZONE INDEX\n"
                       "       kestrilon-machine zone map URL\n"
                       "       kestrilon-machine zone add|remove URL ZONE\n"
                       "       kestrilon-machine zone compat [list] | compat add SITE\n");
  return 1;
}

bool ParseNumber(const std::string& text, int32_t low, int32_t high, int32_t& value) {
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || number < low || number > high) return false;
  value = static_cast<int32_t>(number);
  return true;
}

const char* LevelName(uint32_t level) {
  static const char* const names[] = {"custom", "low", "medium-low", "medium", "medium-high", "high"};
  const std::optional<int32_t> index = LevelIndexOfTemplate(level);
  return index ? names[*index] : "unknown";
}

// The names Windows gives its zones, whatever the language of the image's display names.
constexpr const char* kBuiltInZoneNames[] = {"Computer", "Local intranet", "Trusted sites", "Internet",
                                             "Restricted sites"};

int Levels() {
  for (uint32_t zone = URLZONE_LOCAL_MACHINE; zone <= URLZONE_UNTRUSTED; ++zone) {
    ZONEATTRIBUTES attributes;
    attributes.dwFlags = ZAFLAGS_NO_CACHE;
    if (Failed(GetZoneAttributes(zone, attributes))) {
      std::printf("%u  (no such zone)\n", zone);
      continue;
    }
    const std::string builtIn = kBuiltInZoneNames[zone];
    const std::string shown = ToUtf8(attributes.szDisplayName);
    std::printf("%u  current=0x%05X (%s)  recommended=0x%05X (%s)  flags=0x%X  %s%s\n", zone,
                attributes.dwTemplateCurrentLevel, LevelName(attributes.dwTemplateCurrentLevel),
                attributes.dwTemplateRecommended, LevelName(attributes.dwTemplateRecommended), attributes.dwFlags,
                builtIn.c_str(), shown.empty() || shown == builtIn ? "" : (" (" + shown + ")").c_str());
  }
  return 0;
}

int Report(HRESULT hr) {
  if (Succeeded(hr)) return 0;
  const char* why = hr == kMappedToAnotherZone ? "the site is mapped to another zone"
                    : hr == kNeedsHttps        ? "the zone requires HTTPS sites"
                    : hr == E_INVALIDARG       ? "not a site pattern or zone"
                                               : "the mapping failed";
  std::fprintf(stderr, "kestrilon-machine: %s (0x%08X)\n", why, static_cast<uint32_t>(hr));
  return 1;
}

// The list in force: the user's value, else the machine's.
int CompatList() {
  uint32_t type = 0;
  std::vector<uint8_t> value;
  if (RegGetUSValue(u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData", u"UserFilter",
                    &type, value) != ERROR_SUCCESS)
    return 0;
  const UserFilterWalk walk = WalkUserFilter(value.data(), value.size(), [](std::u16string_view site) {
    std::printf("%s\n", ToUtf8(site).c_str());
    return false;
  });
  if (walk == UserFilterWalk::Damaged) {
    std::fprintf(stderr, "kestrilon-machine: the list is damaged after the sites shown\n");
    return 1;
  }
  return 0;
}

}  // namespace

int RunZone(const Arguments& args) {
  if (args.empty() || (args.size() == 1 && args[0] == "levels")) return Levels();
  const std::string& verb = args[0];
  int32_t zone = 0, index = 0;
  if (verb == "level" && args.size() == 3) {
    if (!ParseNumber(args[1], 0, 4, zone) || !ParseNumber(args[2], 0, 5, index)) return Usage();
    return Report(SetZoneLevel(zone, index));
  }
  if (verb == "map" && args.size() == 2) {
    // The browser's own mapping, changing nothing. The program's GetUrlZone differs on purpose: it first
    // removes the machine-wide Domains and EscDomains mappings, so that only the user's decide.
    uint32_t mapped = 0;
    if (Failed(MapUrlToZone(ToUtf16(args[1]), mapped))) {
      std::fprintf(stderr, "kestrilon-machine: %s is no address\n", args[1].c_str());
      return 1;
    }
    std::printf("%u\n", mapped);
    return 0;
  }
  if ((verb == "add" || verb == "remove") && args.size() == 3) {
    if (!ParseNumber(args[2], 0, 4, zone)) return Usage();
    return Report(SetZoneMapping(static_cast<uint32_t>(zone), ToUtf16(args[1]), verb == "add" ? SZM_CREATE : SZM_DELETE));
  }
  if (verb == "compat") {
    if (args.size() == 1 || (args.size() == 2 && args[1] == "list")) return CompatList();
    if (args.size() == 3 && args[1] == "add") {
      if (AddToCompatibilityList(ToUtf16(args[2]))) return 0;
      std::fprintf(stderr, "kestrilon-machine: the site could not be added\n");
      return 1;
    }
  }
  return Usage();
}

}  // namespace Kestrilon::Tools
