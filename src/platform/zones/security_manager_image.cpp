// The image's security manager: the zone map's keys themselves.
#include "platform/zones/zone_keys.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Platform {

HRESULT MapUrlToZone(std::u16string_view url, uint32_t& zone, uint32_t /*flags*/) {
  return ZoneKeys::MapUrlToZoneInKeys(url, zone);
}

HRESULT SetZoneMapping(uint32_t zone, std::u16string_view pattern, uint32_t flags) {
  return ZoneKeys::SetZoneMappingInKeys(zone, pattern, flags);
}

}  // namespace Kestrilon::Platform
