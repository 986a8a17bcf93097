// "trust": the bank's sites in the browser's Trusted sites zone. Each entry's text is a site address as
// the zone mapping takes it ("https://per.bank.example"); no attributes.
#include <iterator>
#include <string>

#include "engine/engine.h"
#include "engine/item_classes.h"
#include "engine/repair_journal.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Assistant {
namespace {

std::string ZoneName(int32_t zone) {
  static constexpr const char* kNames[] = {"0 (Local computer)", "1 (Local intranet)", "2 (Trusted sites)",
                                           "3 (Internet)", "4 (Restricted sites)"};
  if (zone >= 0 && zone < static_cast<int32_t>(std::size(kNames))) return kNames[zone];
  return zone < 0 ? "unknown (the mapping failed)" : std::to_string(zone);
}

// The site's zone by the user's mappings alone. The machine's mappings are removed first, on purpose (one
// of the enhanced security configuration must not decide where the bank's site falls), as a change of
// the journal's like any other, so that an undo puts them back; while one cannot be removed so, the zone
// is unknown (-1).
int32_t SiteZone(const std::u16string& site) {
  for (std::u16string_view tree : Platform::kMachineZoneMappingTrees) {
    const std::u16string key = std::u16string(Platform::kMachineZoneMapKey) + u"\\" + std::u16string(tree);
    Platform::RegistryKey mappings;
    const int32_t opened = Platform::RegistryKey::Open(Platform::HKEY_LOCAL_MACHINE, key,
                                                       Platform::KEY_READ | Platform::KEY_WOW64_64KEY, mappings);
    if (opened == Platform::ERROR_FILE_NOT_FOUND) continue;
    mappings.Close();
    RecordChange(RegistryKeyTarget(Platform::HKEY_LOCAL_MACHINE, key, Platform::KEY_WOW64_64KEY), [&] {
      Platform::RemoveMachineZoneMappings(tree);
      return kPass;
    });
    if (Platform::RegistryKey::Open(Platform::HKEY_LOCAL_MACHINE, key, Platform::KEY_READ | Platform::KEY_WOW64_64KEY,
                                    mappings) != Platform::ERROR_FILE_NOT_FOUND)
      return -1;
  }
  return Platform::GetUrlZone(site);
}

// The zone the browser maps the site to now, changing nothing (SiteZone first removes the machine-wide
// mappings); -1 when the mapping fails.
int32_t ZoneAsMapped(const std::string& site) {
  uint32_t zone = 0;
  return Platform::Failed(Platform::MapUrlToZone(Platform::ToUtf16(site), zone)) ? -1 : static_cast<int32_t>(zone);
}

class CheckFixTrust final : public ICheckFix {
 public:
  int32_t CheckEntry(const ConfigEntry& entry) override {
    return SiteZone(Platform::ToUtf16(entry.text)) == Platform::URLZONE_TRUSTED ? kPass : kFail;
  }

  int32_t JudgeEntry(const ConfigEntry& entry) override {
    return ZoneAsMapped(entry.text) == static_cast<int32_t>(Platform::URLZONE_TRUSTED) ? kPass : kFail;
  }

  Finding DescribeEntry(const ConfigEntry& entry) override {
    return {"zone " + ZoneName(ZoneAsMapped(entry.text)), "zone " + ZoneName(Platform::URLZONE_TRUSTED)};
  }

  int32_t FixEntry(const ConfigEntry& entry) override {
    const std::u16string site = Platform::ToUtf16(entry.text);
    if (SiteZone(site) == Platform::URLZONE_TRUSTED) return kPass;
    JournalTarget zone;
    zone.kind = JournalTarget::Kind::TrustedSite;
    zone.location = entry.text;
    return RecordChange(zone, [&] { return Platform::AddTrustedSite(site) ? kPass : kFail; });
  }
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixTrust() { return std::make_unique<CheckFixTrust>(); }

}  // namespace Kestrilon::Assistant
