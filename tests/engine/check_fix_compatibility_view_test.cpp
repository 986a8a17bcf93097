// "compatibility": the bank's sites on the Compatibility View list, or the all-sites switch.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Testing {
namespace {

using namespace Kestrilon::Assistant;

TEST(CheckFixCompatibilityView, MissingSitesAreAddedUnlessAllSitesAreInCompatibilityMode) {
  TempMachine machine("win10-x64");
  Config::ConfigGroup group = Group("compatibility", {Entry("bank.example"), Entry("网银.example")});

  // The switch on: every entry passes and the repair writes no list.
  Platform::RegistryKey emulation = Key(Platform::HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation");
  ASSERT_EQ(emulation.SetDword(u"AllSitesCompatibilityMode", 1), 0);
  EXPECT_EQ(CheckGroup(group, false), kPass);
  for (auto& entry : group.entries) entry.result = 0;
  EXPECT_EQ(FixGroup(group), kPass);
  EXPECT_FALSE(Platform::IsInCompatibilityList(u"bank.example"));

  // The switch off: the check sees the list, and the repair (after that check) adds the sites.
  ASSERT_EQ(emulation.SetDword(u"AllSitesCompatibilityMode", 0), 0);
  ASSERT_TRUE(Platform::AddToCompatibilityList(u"bank.example"));
  EXPECT_EQ(CheckGroup(group, false), kFail);
  EXPECT_EQ(group.entries[0].result, kPass);
  EXPECT_EQ(group.entries[1].result, kFail);
  EXPECT_EQ(FixGroup(group), kPass);
  EXPECT_TRUE(Platform::IsInCompatibilityList(u"网银.example"));
  EXPECT_EQ(CheckGroup(group, false), kPass);
}

}  // namespace
}  // namespace Kestrilon::Testing
