// The level built-in: the Internet, Trusted sites and Restricted sites zones against their recommended
// levels, repaired to them.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/zones/zones.h"
#include "probes/built_in_probes.h"
#include "support/systems.h"
#include "support/temp_machine.h"

namespace Kestrilon::Probes {
namespace {

using namespace Kestrilon::Platform;

void SetLevels(uint32_t zone, uint32_t current, uint32_t recommended) {
  ZONEATTRIBUTES attributes;
  ASSERT_EQ(GetZoneAttributes(zone, attributes), S_OK);
  attributes.dwTemplateCurrentLevel = current;
  attributes.dwTemplateRecommended = recommended;
  ASSERT_EQ(SetZoneAttributes(zone, attributes), S_OK);
}

uint32_t CurrentLevel(uint32_t zone) {
  uint32_t current = 0, recommended = 0;
  EXPECT_EQ(ReadZoneLevels(zone, current, recommended), S_OK);
  return current;
}

TEST(ProbeLevel, ZonesAwayFromTheirRecommendedLevelFailAndAreRepaired) {
  Testing::TempMachine machine("win7-x86");
  EXPECT_TRUE(RunBuiltInProbe("level", true));

  // Internet at medium-high with medium recommended; Restricted sites, the last zone, lowered too.
  SetLevels(URLZONE_INTERNET, URLTEMPLATE_MEDHIGH, URLTEMPLATE_MEDIUM);
  SetLevels(URLZONE_UNTRUSTED, URLTEMPLATE_LOW, URLTEMPLATE_HIGH);
  EXPECT_FALSE(RunBuiltInProbe("level", true));
  EXPECT_EQ(CurrentLevel(URLZONE_INTERNET), URLTEMPLATE_MEDHIGH);  // a check changes nothing
  KESTRILON_SKIP_UNDER_WINE("Wine's zone manager has no template policies to copy into a zone");

  EXPECT_TRUE(RunBuiltInProbe("level", false));
  EXPECT_EQ(CurrentLevel(URLZONE_INTERNET), URLTEMPLATE_MEDIUM);
  EXPECT_EQ(CurrentLevel(URLZONE_UNTRUSTED), URLTEMPLATE_HIGH);  // every zone is examined
  RegistryKey restricted;
  uint32_t run = 0;
  ASSERT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\4",
                              KEY_READ, restricted),
            ERROR_SUCCESS);
  ASSERT_EQ(restricted.GetDword(u"1200", run), ERROR_SUCCESS);
  EXPECT_EQ(run, 3u);  // the high template's policies came with the level
  EXPECT_TRUE(RunBuiltInProbe("level", true));

  // Levels outside the six templates: equal ones pass; a recommendation outside them cannot be set.
  SetLevels(URLZONE_TRUSTED, 0x11234, 0x11234);
  EXPECT_TRUE(RunBuiltInProbe("level", true));
  SetLevels(URLZONE_TRUSTED, 0x11234, URLTEMPLATE_MEDIUM);
  EXPECT_TRUE(RunBuiltInProbe("level", false));
  SetLevels(URLZONE_TRUSTED, URLTEMPLATE_MEDIUM, 0x11234);
  EXPECT_FALSE(RunBuiltInProbe("level", false));
  EXPECT_FALSE(RunBuiltInProbe("Level", true));
}

}  // namespace
}  // namespace Kestrilon::Probes
