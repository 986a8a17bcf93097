// "trust": the bank's sites in the Trusted sites zone, and the machine's own mappings its check removes,
// which the repair journal gives back.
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

// The check removes the machine-wide mappings (so that only the user's decide) as a change of the
// journal's: the step's record lists it, and its undo puts an administrator's mappings back as they were.
// (Whether such a mapping decides a 32-bit lookup depends on the registry view the browser reads, which
// differs between the image and Wine: the mappings' values are compared, not a lookup.)
TEST(CheckFixTrust, TheMachinesMappingsTheCheckRemovesComeBackWithTheUndo) {
  TempMachine machine;
  const std::u16string zoneMap(Platform::kMachineZoneMapKey);
  Key(Platform::HKEY_LOCAL_MACHINE, zoneMap + u"\\Domains\\bank.example\\per", Platform::KEY_WOW64_64KEY).SetDword(u"https", 4);
  Key(Platform::HKEY_LOCAL_MACHINE, zoneMap + u"\\Domains\\bank.example", Platform::KEY_WOW64_64KEY).SetDword(u"*", 1);
  Key(Platform::HKEY_LOCAL_MACHINE, zoneMap + u"\\EscDomains\\other.example", Platform::KEY_WOW64_64KEY).SetDword(u"http", 2);

  Config::ConfigGroup group = Group("trust", {Entry("https://per.bank.example")});
  {
    const JournalRecord step("trust");  // the page's do_check of the row, which repairs as it checks
    EXPECT_EQ(CheckGroup(group, true), kFail);
    EXPECT_EQ(FixGroup(group), kPass);
  }
  for (const char16_t* tree : {u"\\Domains", u"\\EscDomains"})
    EXPECT_FALSE(KeyExists(Platform::HKEY_LOCAL_MACHINE, zoneMap + tree, Platform::KEY_WOW64_64KEY));
  const RepairJournalInfo journal = ReadRepairJournal();
  ASSERT_EQ(journal.records.size(), 1u);
  const std::string machineMap = "HKEY_LOCAL_MACHINE\\" + Platform::ToUtf8(zoneMap);
  EXPECT_EQ(journal.records[0].changes,
            (std::vector<std::string>{machineMap + "\\Domains (64-bit view): present -> absent",
                                      machineMap + "\\EscDomains (64-bit view): present -> absent",
                                      "the zone of https://per.bank.example: zone 3 -> zone 2"}));

  ASSERT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
  uint32_t value = 0;
  EXPECT_EQ(Key(Platform::HKEY_LOCAL_MACHINE, zoneMap + u"\\Domains\\bank.example\\per", Platform::KEY_WOW64_64KEY)
                .GetDword(u"https", value), 0);
  EXPECT_EQ(value, 4u);
  EXPECT_EQ(Key(Platform::HKEY_LOCAL_MACHINE, zoneMap + u"\\EscDomains\\other.example", Platform::KEY_WOW64_64KEY)
                .GetDword(u"http", value), 0);
  EXPECT_EQ(value, 2u);
}

}  // namespace
}  // namespace Kestrilon::Testing
