// Names of the zone settings' keys and values.
#include <algorithm>

#include "platform/zones/zone_keys.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Platform {

namespace ZoneKeys {

// The names are the subkeys below TemplatePolicies that the seeder creates and
// CopyTemplatePoliciesToZone reads; URLTEMPLATE_CUSTOM falls to the default case.
std::optional<std::u16string_view> TemplateName(uint32_t templateLevel) {
  switch (templateLevel) {
    case URLTEMPLATE_LOW: return u"Low";
    case URLTEMPLATE_MEDLOW: return u"MedLow";
    case URLTEMPLATE_MEDIUM: return u"Medium";
    case URLTEMPLATE_MEDHIGH: return u"MedHigh";
    case URLTEMPLATE_HIGH: return u"High";
    default: return std::nullopt;
  }
}

bool IsPolicyName(std::u16string_view name) {
  // Exactly four hex digits in either case: "1200" and "1a10" pass, "120", "12000" and "12G0" do
  // not.
  if (name.size() != 4) return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
  });
}

}  // namespace ZoneKeys

}  // namespace Kestrilon::Platform
