// "trust": the bank's sites in the Trusted sites zone.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Testing {
namespace {

using namespace Kestrilon::Assistant;

TEST(CheckFixTrust, SitesOutsideTheTrustedZoneFailAndAreMappedIntoIt) {
  TempMachine machine("win7-x86");
  ASSERT_EQ(Platform::SetZoneMapping(Platform::URLZONE_UNTRUSTED, u"https://corp.bank.example", Platform::SZM_CREATE),
            Platform::S_OK);
  Config::ConfigGroup group = Group("trust", {Entry("https://per.bank.example"), Entry("https://corp.bank.example"),
                                              Entry("http://old.bank.example"), Entry("not an address")});
  EXPECT_EQ(CheckGroup(group, false), kFail);
  for (const auto& entry : group.entries) EXPECT_EQ(entry.result, kFail) << entry.text;

  EXPECT_EQ(FixGroup(group), kFail);  // the last entry cannot be mapped
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(group.entries[i].result, kPass) << group.entries[i].text;
  EXPECT_EQ(group.entries[3].result, kFail);
  EXPECT_EQ(Platform::GetUrlZone(u"https://corp.bank.example"), 2);
  EXPECT_EQ(Platform::GetUrlZone(u"http://old.bank.example"), 2);
  Platform::ZONEATTRIBUTES trusted;
  ASSERT_EQ(Platform::GetZoneAttributes(Platform::URLZONE_TRUSTED, trusted), Platform::S_OK);
  EXPECT_TRUE(trusted.dwFlags & Platform::ZAFLAGS_REQUIRE_VERIFICATION);

  group.entries.pop_back();
  EXPECT_EQ(CheckGroup(group, true), kPass);
}

}  // namespace
}  // namespace Kestrilon::Testing
