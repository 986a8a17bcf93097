// "trust": the bank's sites in the browser's Trusted sites zone. Each entry's text is a site address as
// the zone mapping takes it ("https://per.bank.example"); no attributes.
#include <iterator>
#include <string>

#include "engine/engine.h"
#include "engine/item_classes.h"
#include "engine/repair_journal.h"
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

// The zone the browser maps the site to now, changing nothing (the check's own lookup first removes the
// machine-wide mappings); -1 when the mapping fails.
int32_t ZoneAsMapped(const std::string& site) {
  uint32_t zone = 0;
  return Platform::Failed(Platform::MapUrlToZone(Platform::ToUtf16(site), zone)) ? -1 : static_cast<int32_t>(zone);
}

class CheckFixTrust final : public ICheckFix {
 public:
  int32_t CheckEntry(const ConfigEntry& entry) override {
    return Platform::GetUrlZone(Platform::ToUtf16(entry.text)) == Platform::URLZONE_TRUSTED ? kPass : kFail;
  }

  int32_t JudgeEntry(const ConfigEntry& entry) override {
    return ZoneAsMapped(entry.text) == static_cast<int32_t>(Platform::URLZONE_TRUSTED) ? kPass : kFail;
  }

  Finding DescribeEntry(const ConfigEntry& entry) override {
    return {"zone " + ZoneName(ZoneAsMapped(entry.text)), "zone " + ZoneName(Platform::URLZONE_TRUSTED)};
  }

  int32_t FixEntry(const ConfigEntry& entry) override {
    const std::u16string site = Platform::ToUtf16(entry.text);
    if (Platform::GetUrlZone(site) == Platform::URLZONE_TRUSTED) return kPass;
    JournalTarget zone;
    zone.kind = JournalTarget::Kind::TrustedSite;
    zone.location = entry.text;
    return RecordChange(zone, [&] { return Platform::AddTrustedSite(site) ? kPass : kFail; });
  }
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixTrust() { return std::make_unique<CheckFixTrust>(); }

}  // namespace Kestrilon::Assistant
