// CheckGroup and FixGroup with real item classes: stop rules, the repair relying on the last check, and
// item detection with its 32-bit filter.
#include "engine/engine.h"
#include "engine_fixture.h"
#include "support/systems.h"

namespace Kestrilon::Testing {
namespace {

using namespace Assistant;
using namespace Platform;

// A registry entry that passes when HKCU\Software\GroupTest holds `name` = 1.
Config::ConfigEntry Flag(const char* name) {
  return Entry("HKCU\\Software\\GroupTest", {{"type", "reg_dword"}, {"name", name}, {"value", "1"}});
}
// An existence-only entry: its check fails while the value is missing and it cannot be repaired.
Config::ConfigEntry Exists(const char* name) { return Entry("HKCU\\Software\\GroupTest", {{"name", name}}); }

// Reads a GroupTest value, answering 0 when it is missing, since GetDword's result is ignored and
// the variable starts at 0.
uint32_t Stored(const char* name) {
  uint32_t value = 0;
  Key(HKEY_CURRENT_USER, u"Software\\GroupTest").GetDword(ToUtf16(name), value);
  return value;
}

TEST(GroupOperations, CheckStopRulesAndResults) {
  TempMachine machine;
  Key(HKEY_CURRENT_USER, u"Software\\GroupTest").SetDword(u"A", 1);
  Key(HKEY_CURRENT_USER, u"Software\\GroupTest").SetDword(u"C", 1);
  Config::ConfigGroup group = Group("registry", {Flag("A"), Flag("B"), Flag("C")});

  // Only B is missing (-2). With false the check goes on, so C is still checked and passes (2).
  EXPECT_EQ(CheckGroup(group, false), -2);
  EXPECT_EQ(group.entries[0].result, 2);
  EXPECT_EQ(group.entries[1].result, -2);
  EXPECT_EQ(group.entries[2].result, 2);

  // A leftover result shows that a stopping check clears every entry's result, not only those it
  // reaches.
  group.entries[2].result = 77;
  EXPECT_EQ(CheckGroup(group, true), -2);
  EXPECT_EQ(group.entries[1].result, -2);
  EXPECT_EQ(group.entries[2].result, 0) << "every result is cleared, later entries are not checked";

  // A type word with no class answers 0 for both check and repair.
  Config::ConfigGroup unknown = Group("nosuch", {Flag("A")});
  EXPECT_EQ(CheckGroup(unknown, false), 0);
  EXPECT_EQ(FixGroup(unknown), 0);
  Config::ConfigGroup notYetBuilt = Group("REGISTRY", {Flag("A")});
  EXPECT_EQ(CheckGroup(notYetBuilt, false), 0) << "type words compare exactly";

  // A group with no entries passes (2) for both check and repair.
  Config::ConfigGroup empty = Group("registry", {});
  EXPECT_EQ(CheckGroup(empty, false), 2);
  EXPECT_EQ(FixGroup(empty), 2);
}

TEST(GroupOperations, APassWithADifferenceMakesTheGroupAnswer1) {
  TempMachine machine;
  WriteVersionedFile(u"C:\\Bank\\old.dll", 1, 0, 0, 0);
  WriteVersionedFile(u"C:\\Bank\\new.dll", 2, 0, 0, 0);
  // {A} points at a file of version 2.0 and passes. {B} points at one of 1.0, which under >=2 is a
  // difference (1). With no failure in the group, the difference sets its answer.
  Key(HKEY_CLASSES_ROOT, u"CLSID\\{A}\\InprocServer32").SetString(u"", u"C:\\Bank\\new.dll");
  Key(HKEY_CLASSES_ROOT, u"CLSID\\{B}\\InprocServer32").SetString(u"", u"C:\\Bank\\old.dll");
  Config::ConfigGroup group = Group("clsid", {Entry("{A}", {{"version", ">=2"}}), Entry("{B}", {{"version", ">=2"}})});
  EXPECT_EQ(CheckGroup(group, false), 1);
  EXPECT_EQ(group.entries[1].result, 1);
}

TEST(GroupOperations, RepairTouchesOnlyWhatTheLastCheckDidNotPassAndStopsAtTheFirstFailure) {
  TempMachine machine;
  Config::ConfigGroup group = Group("registry", {Flag("A"), Exists("Missing"), Flag("C")});
  // Never checked: every entry is repaired, and the unrepairable one stops the run.
  EXPECT_EQ(FixGroup(group), -2);
  EXPECT_EQ(Stored("A"), 1u);
  EXPECT_EQ(group.entries[1].result, -2);
  EXPECT_EQ(Stored("C"), 0u) << "entries after the failing repair are not repaired";

  // An entry the last check passed is not touched, even when it no longer holds.
  Config::ConfigGroup two = Group("registry", {Flag("A"), Flag("C")});
  // A holds 1 from the repair above, so this check passes A and fails only C. Changing A
  // afterwards shows that the repair trusts the last check's result.
  EXPECT_EQ(CheckGroup(two, false), -2);
  Key(HKEY_CURRENT_USER, u"Software\\GroupTest").SetDword(u"A", 5);
  EXPECT_EQ(FixGroup(two), 2);
  EXPECT_EQ(Stored("A"), 5u);
  EXPECT_EQ(Stored("C"), 1u);
  EXPECT_EQ(two.entries[1].result, 2);
}

Config::ConfigEntry Detect(const char* dtype, Config::ConfigEntry entry) {
  entry.attributes.Set("dtype", dtype);
  return entry;
}

TEST(ItemDetection, CombinesDetectEntriesAndFiltersBit64On32BitWindows) {
  TempMachine machine("win10-x64");
  Key(HKEY_CURRENT_USER, u"Software\\GroupTest").SetDword(u"A", 1);
  WriteVersionedFile(u"C:\\Bank\\old.dll", 1, 0, 0, 0);
  Key(HKEY_CLASSES_ROOT, u"CLSID\\{B}\\InprocServer32").SetString(u"", u"C:\\Bank\\old.dll");
  // older points at old.dll, version 1.0 against 2.0, a difference. missing64 is missing with bit
  // 64, which counts on this 64-bit machine.
  const Config::ConfigEntry passes = Detect("registry", Flag("A"));
  const Config::ConfigEntry missing = Detect("registry", Flag("B"));
  const Config::ConfigEntry older = Detect("clsid", Entry("{B}", {{"version", "2.0"}}));
  const Config::ConfigEntry unknown = Detect("nosuch", Entry("x"));
  Config::ConfigEntry missing64 = missing;
  missing64.attributes.Set("bit", "64");

  // A failure (-2) outranks a difference (1). An unknown dtype answers -5 even after an earlier
  // failure, and an empty detect list passes.
  const struct {
    const char* what;
    std::vector<Config::ConfigEntry> detect;
    int32_t expected;
  } cases[] = {
      {"all pass", {passes, passes}, 2},
      {"no entries", {}, 2},
      {"one missing", {passes, missing, passes}, -2},
      {"older version", {passes, older}, 1},
      {"a failure beats a difference", {older, missing}, -2},
      {"unknown dtype at once", {missing, unknown, passes}, -5},
      {"bit 64 counts on 64-bit Windows", {passes, missing64}, -2},
  };
  for (const auto& c : cases) {
    Config::ConfigItem item;
    item.detect = c.detect;
    EXPECT_EQ(DetectItem(item), c.expected) << c.what;
  }

  Config::ConfigItem disabled;
  // Flags 1 under the control's Ext\Settings key makes the clsid entry answer -3.
  Key(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{B}").SetDword(u"Flags", 1);
  disabled.detect = {Detect("clsid", Entry("{B}")), missing};
  // Stopping at the -3 entry leaves the second entry's result at 0. Without stopping, both are
  // checked: the group answers -2 while the first entry keeps -3.
  EXPECT_EQ(DetectEntries(disabled, true), -3) << "stopAtFirstFailure ends at the first failure";
  EXPECT_EQ(disabled.detect[1].result, 0);
  EXPECT_EQ(DetectEntries(disabled, false), -2);
  EXPECT_EQ(disabled.detect[0].result, -3);
}

TEST(ItemDetection, LeavesOutBit64EntriesOn32BitWindows) {
  KESTRILON_SKIP_ON_WINDOWS("the tests' prefix is 64-bit Windows");
  TempMachine x86("win7-x86");
  Key(HKEY_CURRENT_USER, u"Software\\GroupTest").SetDword(u"A", 1);
  const Config::ConfigEntry passes = Detect("registry", Flag("A"));
  Config::ConfigEntry missing64 = Detect("registry", Flag("B"));
  missing64.attributes.Set("bit", "64");
  Config::ConfigItem item;
  item.detect = {passes, missing64};
  EXPECT_EQ(DetectItem(item), 2) << "bit 64 entries are left out on 32-bit Windows";
  // With bit 32 the missing value B is still detected, and the item passes all the same.
  item.detect = {passes, Detect("registry", Entry("HKCU\\Software\\GroupTest", {{"type", "reg_dword"}, {"name", "B"}, {"value", "1"}, {"bit", "32"}}))};
  EXPECT_EQ(DetectItem(item), 2) << "any other bit is detected, and the class skips it";
}

}  // namespace
}  // namespace Kestrilon::Testing
