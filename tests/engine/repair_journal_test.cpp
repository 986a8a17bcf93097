// The repair journal over the engine's own repairs on a throw-away image: a key deleted whole comes back
// with its values in their order, a value two records changed goes back to what the first found, a key a
// repair created is refused while it holds something else, and files come back or go.
#include <filesystem>

#include "engine/engine.h"
#include "engine/repair_journal.h"
#include "engine_fixture.h"
#include "platform/journal/journal.h"
#include "util/digest.h"
#include "util/file_helpers.h"

namespace Kestrilon::Testing {
namespace {

using namespace Assistant;
using namespace Platform;

// A key's values in their order and its sub-keys, as a .reg export lists them.
std::string Contents(RegistryRoot root, std::u16string_view path) {
  RegistryKey key;
  if (RegistryKey::Open(root, path, KEY_READ, key) != ERROR_SUCCESS) return "(absent)";
  std::string text;
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; key.EnumValue(i, name, &type, &data) == ERROR_SUCCESS; ++i)
    text += ToUtf8(name) + "=" + std::to_string(type) + ":" + std::string(data.begin(), data.end()) + ";";
  for (uint32_t i = 0; key.EnumKey(i, name) == ERROR_SUCCESS; ++i)
    text += "[" + ToUtf8(name) + "]" + Contents(root, std::u16string(path) + u"\\" + name);
  return text;
}

TEST(RepairJournal, AKeyTheRepairDeletedComesBackWithItsValuesInOrder) {
  TempMachine machine;
  constexpr char kClsid[] = "{6E5A37F1-2B4C-4D8E-9A31-5C0D7E2B9F14}";
  const std::u16string settings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + ToUtf16(kClsid);
  Key(HKEY_CLASSES_ROOT, u"CLSID\\" + ToUtf16(kClsid) + u"\\InprocServer32").SetString(u"", u"C:\\Bank\\control.dll");
  WriteVersionedFile(u"C:\\Bank\\control.dll", 2, 1, 0, 0);
  Key(HKEY_CURRENT_USER, settings).SetString(u"Version", u"*");
  Key(HKEY_CURRENT_USER, settings).SetDword(u"Flags", 1);
  Key(HKEY_CURRENT_USER, settings + u"\\iexplore").SetDword(u"Count", 3);
  const std::string before = Contents(HKEY_CURRENT_USER, settings);

  ConfigGroup group = Group("clsid", {Entry(kClsid)});
  ASSERT_EQ(CheckGroup(group, false), kDisabled);
  ASSERT_EQ(FixGroup(group), kPass);
  ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, settings));
  const std::vector<JournalRecordInfo> journal = ReadRepairJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].row, "clsid");
  EXPECT_TRUE(journal[0].complete);
  ASSERT_EQ(journal[0].changes.size(), 1u);
  EXPECT_EQ(journal[0].changes[0], "HKEY_CURRENT_USER\\" + ToUtf8(settings) + ": present -> absent");

  // Recreated since: named, and nothing is undone.
  Key(HKEY_CURRENT_USER, settings).SetDword(u"Flags", 0);
  UndoResult refused = UndoRepairJournal(1, false);
  EXPECT_EQ(refused.status, UndoResult::Status::Refused);
  EXPECT_EQ(refused.changedSince, std::vector<std::string>{"HKEY_CURRENT_USER\\" + ToUtf8(settings)});
  EXPECT_EQ(Contents(HKEY_CURRENT_USER, settings), "Flags=4:" + std::string("\0\0\0\0", 4) + ";");
  EXPECT_EQ(ReadRepairJournal().size(), 1u);

  const UndoResult forced = UndoRepairJournal(1, true);
  EXPECT_EQ(forced.status, UndoResult::Status::Done);
  EXPECT_EQ(forced.recordsUndone, 1u);
  EXPECT_EQ(Contents(HKEY_CURRENT_USER, settings), before);
  EXPECT_TRUE(ReadRepairJournal().empty());
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kestrilon")) << "the journal leaves no key behind";
}

TEST(RepairJournal, AValueTheRepairDeletedGoesBackToItsPlace) {
  TempMachine machine;
  const std::u16string policies = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  Key(HKEY_CURRENT_USER, policies).SetDword(u"NoDispCPL", 0);
  Key(HKEY_CURRENT_USER, policies).SetDword(u"Disableregistrytools", 1);
  Key(HKEY_CURRENT_USER, policies).SetDword(u"DisableTaskMgr", 0);
  const std::string before = Contents(HKEY_CURRENT_USER, policies);
  ConfigGroup group = Group("registry", {});
  ASSERT_EQ(FixGroup(group), kPass);
  ASSERT_NE(Contents(HKEY_CURRENT_USER, policies), before);
  EXPECT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
  EXPECT_EQ(Contents(HKEY_CURRENT_USER, policies), before);
}

TEST(RepairJournal, AValueTwoRecordsChangedGoesBackToWhatTheFirstFound) {
  TempMachine machine;
  Key(HKEY_CURRENT_USER, u"Software\\Bank").SetDword(u"Level", 1);
  ConfigGroup level2 = Group("registry", {Entry("HKCU\\Software\\Bank", {{"type", "reg_dword"}, {"name", "Level"}, {"value", "2"}})});
  ConfigGroup level3 = Group("registry", {Entry("HKCU\\Software\\Bank", {{"type", "reg_dword"}, {"name", "Level"}, {"value", "3"}})});
  ASSERT_EQ(FixGroup(level2), kPass);
  ASSERT_EQ(FixGroup(level3), kPass);
  ASSERT_EQ(ReadRepairJournal().size(), 2u);
  // Undoing record 1 undoes record 2 first: the value is as record 1 left it by then, not changed since.
  const UndoResult undone = UndoRepairJournal(1, false);
  EXPECT_EQ(undone.status, UndoResult::Status::Done);
  EXPECT_EQ(undone.recordsUndone, 2u);
  uint32_t value = 0;
  EXPECT_EQ(Key(HKEY_CURRENT_USER, u"Software\\Bank").GetDword(u"Level", value), 0);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::NoSuchRecord);
}

TEST(RepairJournal, AKeyTheRepairCreatedIsRefusedWhileItHoldsSomethingElse) {
  TempMachine machine;
  ConfigGroup group = Group("registry", {Entry("HKCU\\Software\\NewBank\\Browser", {{"type", "reg_sz"}, {"name", "Mode"}, {"value", "safe"}})});
  ASSERT_EQ(FixGroup(group), kPass);
  Key(HKEY_CURRENT_USER, u"Software\\NewBank").SetString(u"Owner", u"someone else");
  const UndoResult refused = UndoRepairJournal(1, false);
  EXPECT_EQ(refused.status, UndoResult::Status::Refused);
  ASSERT_EQ(refused.changedSince.size(), 1u);
  EXPECT_NE(refused.changedSince[0].find("HKEY_CURRENT_USER\\Software\\NewBank\\Owner"), std::string::npos);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\NewBank\\Browser"));

  Key(HKEY_CURRENT_USER, u"Software\\NewBank").DeleteValue(u"Owner");
  EXPECT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\NewBank")) << "the keys it created go with it";
}

// A repair outside the item classes (a zone's level) rewrites a whole key: its values come back in
// their order, as a .reg export compares them.
TEST(RepairJournal, AWholeKeyChangeIsUndoneInOrder) {
  TempMachine machine;
  RegistryKey zone = Key(HKEY_CURRENT_USER, u"Software\\Zones\\3");
  zone.SetDword(u"CurrentLevel", 0x12000);
  zone.SetDword(u"1200", 3);
  zone.SetString(u"DisplayName", u"Internet");
  const std::string before = Contents(HKEY_CURRENT_USER, u"Software\\Zones\\3");
  {
    const JournalRecord record("level");
    ASSERT_EQ(RecordRegistryKeyChange(HKEY_CURRENT_USER, u"Software\\Zones\\3", [&] {
                zone.DeleteValue(u"CurrentLevel");
                zone.SetDword(u"CurrentLevel", 0x11500);
                zone.SetDword(u"1A00", 0);
                return kPass;
              }),
              kPass);
  }
  EXPECT_NE(Contents(HKEY_CURRENT_USER, u"Software\\Zones\\3"), before);
  EXPECT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
  EXPECT_EQ(Contents(HKEY_CURRENT_USER, u"Software\\Zones\\3"), before);
}

TEST(RepairJournal, AReplacedFileComesBackAndANewOneGoes) {
  TempMachine machine;
  const struct {
    const char16_t* path;
    const char* before;  // null: no file before the repair
  } cases[] = {{u"C:\\Bank\\rules.dat", "old rules"}, {u"C:\\Bank\\new.dat", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    const std::filesystem::path host = ToHostPath(c.path);
    std::filesystem::create_directories(host.parent_path());
    if (c.before) WriteFileText(host, c.before);
    JournalTarget file;
    file.kind = JournalTarget::Kind::File;
    file.location = ToUtf8(c.path);
    ASSERT_EQ(RecordChange(file, [&] { return Succeeded(Util::WriteWholeFile(c.path, "new rules")) ? kPass : kFail; }), kPass);
    EXPECT_EQ(ReadFileText(host), "new rules");
    if (c.before) {
      EXPECT_EQ(ReadFileText(JournalFilesFolder() / Util::Sha1Hex(c.before)), c.before) << "the file kept";
    }
    ASSERT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
    if (c.before) {
      EXPECT_EQ(ReadFileText(host), c.before);
    } else {
      EXPECT_FALSE(std::filesystem::exists(host));
    }
  }
}

}  // namespace
}  // namespace Kestrilon::Testing
