// "level": the security level of the Internet, Trusted sites and Restricted sites zones against the level
// the browser recommends for each; the repair sets each zone that differs to its recommended level.
#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "platform/text/text.h"
#include "platform/zones/zones.h"
#include "probes/built_in_probes.h"

namespace Kestrilon::Probes {
namespace {

// Whether the zone passes (after repairing it, without checkOnly).
bool ZonePasses(uint32_t zone, bool checkOnly) {
  uint32_t current = 0, recommended = 0;
  if (Platform::Failed(Platform::ReadZoneLevels(zone, current, recommended))) return true;
  // Equal level indices are equal template levels. A level outside the six templates has no index: such
  // a zone passes only when both levels are the same, and a recommendation outside them cannot be set.
  if (current == recommended) return true;
  const std::optional<int32_t> recommendedIndex = Platform::LevelIndexOfTemplate(recommended);
  if (checkOnly || !recommendedIndex) return false;
  // The zone's whole key goes into the repair journal: the level brings every policy of its template.
  const std::u16string zoneKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\" +
                                 Platform::ToUtf16(std::to_string(zone));
  return Assistant::RecordRegistryKeyChange(Platform::HKEY_CURRENT_USER, zoneKey, [&] {
           return Platform::Succeeded(Platform::SetZoneLevel(static_cast<int32_t>(zone), *recommendedIndex))
                      ? Assistant::kPass
                      : Assistant::kFail;
         }) == Assistant::kPass;
}

std::string LevelText(uint32_t level) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%05X", level);
  const std::optional<int32_t> index = Platform::LevelIndexOfTemplate(level);
  return index ? std::string(text) + " (level " + std::to_string(*index) + ")" : std::string(text);
}

}  // namespace

std::vector<Assistant::EntryFinding> DescribeLevel(bool everyZone) {
  static constexpr struct {
    uint32_t zone;
    const char* name;
  } kZones[] = {{Platform::URLZONE_INTERNET, "Internet"},
                {Platform::URLZONE_TRUSTED, "Trusted sites"},
                {Platform::URLZONE_UNTRUSTED, "Restricted sites"}};
  std::vector<Assistant::EntryFinding> findings;
  for (const auto& zone : kZones) {
    const bool passes = ZonePasses(zone.zone, /*checkOnly=*/true);
    if (passes && !everyZone) continue;
    uint32_t current = 0, recommended = 0;
    Platform::ReadZoneLevels(zone.zone, current, recommended);
    findings.push_back({std::string("zone ") + std::to_string(zone.zone) + " (" + zone.name + ")",
                        passes ? Assistant::kPass : Assistant::kFail, {LevelText(current), LevelText(recommended)}});
  }
  return findings;
}

bool ProbeLevel(bool checkOnly) {
  bool passes = true;
  // Every zone is examined, whatever the one before gave.
  for (uint32_t zone : {Platform::URLZONE_INTERNET, Platform::URLZONE_TRUSTED, Platform::URLZONE_UNTRUSTED})
    passes = ZonePasses(zone, checkOnly) && passes;
  return passes;
}

}  // namespace Kestrilon::Probes
