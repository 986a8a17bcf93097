// The repair journal over the engine's own repairs on a throw-away image: a key deleted whole comes back
// with its values in their order, a value two records changed goes back to what the first found, a key a
// repair created is refused while it holds something else, and files come back or go. Records written
// into the store by hand are read against the journal's schema: a damaged one is listed as such and
// never undone.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "engine/cfca_chain.h"
#include "engine/engine.h"
#include "engine/repair_journal.h"
#include "engine_fixture.h"
#include "platform/bytes/bytes.h"
#include "platform/journal/journal.h"
#include "util/digest.h"
#include "util/file_helpers.h"

#ifdef _WIN32
#include "support/restricted_registry_key.h"
#endif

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
  const std::vector<JournalRecordInfo> journal = ReadRepairJournal().records;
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
  EXPECT_EQ(ReadRepairJournal().records.size(), 1u);

  const UndoResult forced = UndoRepairJournal(1, true);
  EXPECT_EQ(forced.status, UndoResult::Status::Done);
  EXPECT_EQ(forced.recordsUndone, 1u);
  EXPECT_EQ(Contents(HKEY_CURRENT_USER, settings), before);
  EXPECT_TRUE(ReadRepairJournal().records.empty());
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
  ASSERT_EQ(ReadRepairJournal().records.size(), 2u);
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
  const std::u16string kZone = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3";
  RegistryKey zone = Key(HKEY_CURRENT_USER, kZone);
  zone.SetDword(u"CurrentLevel", 0x12000);
  zone.SetDword(u"1200", 3);
  zone.SetString(u"DisplayName", u"Internet");
  const std::string before = Contents(HKEY_CURRENT_USER, kZone);
  {
    const JournalRecord record("level");
    ASSERT_EQ(RecordRegistryKeyChange(HKEY_CURRENT_USER, kZone, [&] {
                zone.DeleteValue(u"CurrentLevel");
                zone.SetDword(u"CurrentLevel", 0x11500);
                zone.SetDword(u"1A00", 0);
                return kPass;
              }),
              kPass);
  }
  EXPECT_NE(Contents(HKEY_CURRENT_USER, kZone), before);
  EXPECT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
  EXPECT_EQ(Contents(HKEY_CURRENT_USER, kZone), before);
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

using json = nlohmann::json;

constexpr std::u16string_view kBank = u"Software\\KestrilonJournalBank";

// A record written into the journal's store by hand, as anything that may write the store could: its
// texts as given (an empty one is left unwritten).
uint32_t WriteRecord(const std::vector<std::string>& changes,
                     const std::string& header = HeaderText("2026-12-13T06:00:01Z", "registry", true)) {
  const uint32_t number = AddJournalRecord(header);
  EXPECT_NE(number, 0u);
  for (size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].empty()) continue;
    EXPECT_TRUE(SetJournalText(number, static_cast<uint32_t>(i + 1), changes[i]));
  }
  return number;
}

// What a registry repair writes down when it sets HKCU\...\KestrilonJournalBank's "Level" to `level` over
// an absent value (the state it left omitted: a repair that ended before it could say).
json LevelChange(uint32_t level, bool finished = true) {
  StoredChange change;
  change.target = RegistryValueTarget(HKEY_CURRENT_USER, kBank, 0, u"Level");
  if (finished) {
    const JournalState after{true, REG_DWORD, std::string(reinterpret_cast<const char*>(&level), 4), {}};
    change.afterDigest = StateDigest(after);
    change.afterText = "REG_DWORD";
  }
  return json::parse(ChangeText(change));
}

uint32_t Level() {
  uint32_t value = 0;
  return Key(HKEY_CURRENT_USER, kBank).GetDword(u"Level", value) == ERROR_SUCCESS ? value : 0;
}

// A record edited by hand must not make the undo do what no repair does: each is listed as damaged with
// why, and an undo over it changes nothing, with --force too (a sound later record stays as it is).
TEST(RepairJournal, ARecordNoRepairWritesIsDamagedAndNeverUndone) {
  const auto der = CfcaChainDer();
  const std::string root = HexEncode(der[0].data(), der[0].size());
  TempDir outside("kestrilon-outside");
  WriteFileText(outside / "victim", "not the machine's");
#ifdef _WIN32
  const std::string outsidePath = "\\\\localhost\\c$\\victim";
#else
  const std::string outsidePath = (outside / "victim").string();
#endif
  const struct {
    const char* what;
    std::function<void(json&)> edit;
  } cases[] = {
      {"a field of the wrong JSON type", [](json& c) { c["location"] = 5; }},
      {"a state of the wrong JSON type", [](json& c) { c["before"]["exists"] = "yes"; }},
      {"an unknown kind", [](json& c) { c["kind"] = "registry-tree"; }},
      {"an unknown member", [](json& c) { c["run"] = "cmd.exe"; }},
      {"a key of no root the repairs write", [](json& c) { c["location"] = "HKEY_USERS\\S-1-5-18\\Software"; }},
      {"a created key that would take all of Software",
       [](json& c) { c["created_key"] = "HKEY_CURRENT_USER\\Software"; }},
      {"a created key that is not the value's",
       [](json& c) { c["created_key"] = "HKEY_CURRENT_USER\\Software\\Other"; }},
      {"a whole key no repair rewrites",
       [](json& c) {
         c["kind"] = "registry-key";
         c["name"] = "";
         c["location"] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
       }},
      {"a kept file outside the journal's folder",
       [](json& c) {
         c = {{"kind", "file"}, {"location", "C:\\Bank\\rules.dat"}, {"name", ""},
              {"before", {{"exists", true}, {"type", 0}, {"data", HexEncode(std::string("../../victim"))}}}};
       }},
      {"a file outside the machine's drives",
       [&](json& c) {
         c = {{"kind", "file"}, {"location", outsidePath}, {"name", ""}, {"before", {{"exists", false}, {"type", 0}, {"data", ""}}}};
       }},
      {"a file path that climbs out of its drive",
       [](json& c) {
         c = {{"kind", "file"}, {"location", "C:\\Bank\\..\\..\\victim"}, {"name", ""},
              {"before", {{"exists", false}, {"type", 0}, {"data", ""}}}};
       }},
      {"a root certificate added back without the question",
       [&](json& c) {
         c = {{"kind", "certificate"}, {"location", "ROOT"}, {"name", root},
              {"before", {{"exists", true}, {"type", 0}, {"data", ""}}}};
       }},
      {"a certificate the program does not carry",
       [](json& c) {
         c = {{"kind", "certificate"}, {"location", "ROOT"}, {"name", "3003020101"},
              {"before", {{"exists", false}, {"type", 0}, {"data", ""}}}};
       }},
      {"a site mapped into the local zone",
       [](json& c) {
         c = {{"kind", "trusted-site"}, {"location", "https://evil.example"}, {"name", ""},
              {"before", {{"exists", false}, {"type", 0}, {"data", HexEncode(std::string("0"))}}}};
       }},
      {"a state after that is no digest", [](json& c) { c["after_digest"] = "../x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine machine;
    json change = LevelChange(7);
    c.edit(change);
    WriteRecord({change.dump()});
    WriteRecord({LevelChange(7).dump()});
    Key(HKEY_CURRENT_USER, kBank).SetDword(u"Level", 7);

    const RepairJournalInfo journal = ReadRepairJournal();
    ASSERT_EQ(journal.records.size(), 2u);
    EXPECT_NE(journal.records[0].damaged, "");
    EXPECT_TRUE(journal.records[0].changes.empty());
    EXPECT_EQ(journal.records[1].damaged, "");
    for (bool force : {false, true}) {
      const UndoResult undo = UndoRepairJournal(1, force);
      EXPECT_EQ(undo.status, UndoResult::Status::Refused);
      ASSERT_EQ(undo.damaged.size(), 1u);
      EXPECT_EQ(undo.damaged[0].rfind("record 1 is damaged (its change 1: ", 0), 0u) << undo.damaged[0];
    }
    EXPECT_EQ(Level(), 7u) << "nothing is undone";
    EXPECT_EQ(ReadFileText(outside / "victim"), "not the machine's");
    EXPECT_EQ(UndoRepairJournal(2, false).status, UndoResult::Status::Done) << "a sound record after it still undoes";
    EXPECT_EQ(Level(), 0u);
  }
}

// A header that is not one, and a change never written between two that were: the record is damaged.
TEST(RepairJournal, ARecordWithADamagedHeaderOrAMissingChangeIsDamaged) {
  const struct {
    const char* what;
    std::string header;
    std::vector<std::string> changes;
  } cases[] = {
      {"a time that is no UTC time", HeaderText("yesterday", "registry", true), {LevelChange(7).dump()}},
      {"no header", "[]", {LevelChange(7).dump()}},
      {"a change missing", HeaderText("2026-12-13T06:00:01Z", "registry", true), {"", LevelChange(7).dump()}},
      {"a change that is no JSON", HeaderText("2026-12-13T06:00:01Z", "registry", true), {"{\"kind\":"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine machine;
    WriteRecord(c.changes, c.header);
    Key(HKEY_CURRENT_USER, kBank).SetDword(u"Level", 7);
    const RepairJournalInfo journal = ReadRepairJournal();
    ASSERT_EQ(journal.records.size(), 1u);
    EXPECT_NE(journal.records[0].damaged, "");
    EXPECT_EQ(UndoRepairJournal(1, true).status, UndoResult::Status::Refused);
    EXPECT_EQ(Level(), 7u);
  }
}

// A change whose repair ended before it wrote down what it left: over a target as it was before, the
// undo goes on; over one changed since (by the repair, or by anyone) only with force.
TEST(RepairJournal, AnInterruptedChangeIsUndoneOnlyWithForceOnceItsTargetChanged) {
  TempMachine machine;
  WriteRecord({LevelChange(7, false).dump()}, HeaderText("2026-12-13T06:00:01Z", "registry", false));
  EXPECT_NE(ReadRepairJournal().records[0].changes[0].find("absent -> (interrupted)"), std::string::npos);
  Key(HKEY_CURRENT_USER, kBank).SetDword(u"Level", 7);
  const UndoResult refused = UndoRepairJournal(1, false);
  EXPECT_EQ(refused.status, UndoResult::Status::Refused);
  EXPECT_EQ(refused.interrupted, std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\KestrilonJournalBank value \"Level\""});
  EXPECT_EQ(Level(), 7u);
  EXPECT_EQ(UndoRepairJournal(1, true).status, UndoResult::Status::Done);
  uint32_t value = 0;
  EXPECT_EQ(Key(HKEY_CURRENT_USER, kBank).GetDword(u"Level", value), ERROR_FILE_NOT_FOUND);

  // Killed before its change: nothing to restore, nothing refused.
  WriteRecord({LevelChange(7, false).dump()}, HeaderText("2026-12-13T06:00:01Z", "registry", false));
  EXPECT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
  EXPECT_TRUE(ReadRepairJournal().records.empty());
}

// A repair that fails and changes nothing leaves no record, so it never stands in the way of undoing the
// repairs before it; one that changes something is listed with the value it wrote.
TEST(RepairJournal, ARepairThatChangedNothingLeavesNoRecord) {
  TempMachine machine;
  {
    const JournalRecord record("registry");
    ASSERT_EQ(RecordChange(RegistryValueTarget(HKEY_CURRENT_USER, kBank, 0, u"Level"), [] {
                Key(HKEY_CURRENT_USER, kBank).SetDword(u"Level", 3);
                return kPass;
              }),
              kPass);
  }
  {
    const JournalRecord record("registry");
    EXPECT_EQ(RecordChange(RegistryValueTarget(HKEY_CURRENT_USER, kBank, 0, u"Mode"), [] { return kFail; }), kFail);
  }
  const RepairJournalInfo journal = ReadRepairJournal();
  ASSERT_EQ(journal.records.size(), 1u);
  EXPECT_EQ(journal.records[0].changes,
            std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\KestrilonJournalBank value \"Level\": absent -> REG_DWORD 0x3"});
  EXPECT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kBank)) << "the key the repair created goes with it";
}

// The journal keeps its newest records only, and says which it dropped; an undo of a dropped record says so.
TEST(RepairJournal, TheOldestRecordsAreDroppedBeyondTheJournalsBounds) {
  TempMachine machine;
  for (uint32_t i = 1; i <= kJournalMaxRecords + 3; ++i) {
    const JournalRecord record("registry");
    RecordChange(RegistryValueTarget(HKEY_CURRENT_USER, kBank, 0, u"Level"), [&] {
      Key(HKEY_CURRENT_USER, kBank).SetDword(u"Level", i);
      return kPass;
    });
  }
  const RepairJournalInfo journal = ReadRepairJournal();
  EXPECT_EQ(journal.records.size(), kJournalMaxRecords);
  EXPECT_EQ(journal.dropped, 3u);
  EXPECT_EQ(journal.records.front().number, 4u);
  const UndoResult dropped = UndoRepairJournal(2, false);
  EXPECT_EQ(dropped.status, UndoResult::Status::NoSuchRecord);
  EXPECT_NE(dropped.why.find("was dropped"), std::string::npos) << dropped.why;
  EXPECT_EQ(UndoRepairJournal(4, false).status, UndoResult::Status::Done);
  EXPECT_EQ(Level(), 3u) << "back to what record 4 found";

  // Files kept beyond the size: the older record goes, and the file only it kept with it.
  const std::u16string path = u"C:\\Bank\\big.dat";
  const std::filesystem::path host = ToHostPath(path);
  std::filesystem::create_directories(host.parent_path());
  for (char fill : {'a', 'b', 'c'}) {
    WriteFileText(host, std::string(kJournalMaxBytes / 2 + 1, fill));
    const JournalRecord record("file");
    JournalTarget file;
    file.kind = JournalTarget::Kind::File;
    file.location = ToUtf8(path);
    RecordChange(file, [&] { return Succeeded(Util::WriteWholeFile(path, std::string(1, fill))) ? kPass : kFail; });
  }
  const RepairJournalInfo bounded = ReadRepairJournal();
  ASSERT_EQ(bounded.records.size(), 1u) << "two kept files pass the bound: only the newest record stays";
  size_t kept = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(JournalFilesFolder())) ++kept;
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(UndoRepairJournal(bounded.records[0].number, false).status, UndoResult::Status::Done);
  EXPECT_EQ(ReadFileText(host), std::string(kJournalMaxBytes / 2 + 1, 'c'));
}

#ifdef _WIN32
// A key of HKCU that everyone may write but no one read (Wine enforces registry access lists); its own
// access list comes back when the guard goes, so that the machine's clean-up can remove it.
RestrictedRegistryKey Unreadable(std::u16string path) {
  return RestrictedRegistryKey(HKEY_CURRENT_USER, std::move(path), KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
}

// A key counts as missing only when the registry says it is not there: one that may not be read is an
// error. A repair under such a key is refused (the journal could not say what to remove again), and an
// undo whose created key holds something it may not read refuses instead of deleting the tree.
TEST(RepairJournal, AKeyThatCannotBeReadIsNeverTakenForMissing) {
  TempMachine machine;
  Key(HKEY_CURRENT_USER, u"Software\\KestrilonLocked").SetDword(u"Keep", 1);
  {
    const RestrictedRegistryKey locked = Unreadable(u"Software\\KestrilonLocked");
    ASSERT_TRUE(locked.Restricted());
    RegistryKey probe;
    ASSERT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\KestrilonLocked", KEY_READ, probe), ERROR_ACCESS_DENIED);
    ConfigGroup group = Group("registry", {Entry("HKCU\\Software\\KestrilonLocked\\New", {{"type", "reg_dword"}, {"name", "V"}, {"value", "1"}})});
    EXPECT_EQ(FixGroup(group), kFail);
    EXPECT_TRUE(ReadRepairJournal().records.empty());
  }
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\KestrilonLocked\\New"));

  ConfigGroup created = Group("registry", {Entry("HKCU\\Software\\KestrilonMade\\New", {{"type", "reg_dword"}, {"name", "V"}, {"value", "1"}})});
  ASSERT_EQ(FixGroup(created), kPass);
  Key(HKEY_CURRENT_USER, u"Software\\KestrilonMade\\Other").SetDword(u"Theirs", 1);
  {
    const RestrictedRegistryKey theirs = Unreadable(u"Software\\KestrilonMade\\Other");
    ASSERT_TRUE(theirs.Restricted());
    const UndoResult refused = UndoRepairJournal(1, true);
    EXPECT_EQ(refused.status, UndoResult::Status::Refused);
    EXPECT_EQ(refused.unreadable.size(), 1u);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\KestrilonMade\\New"));
  }
  uint32_t theirs = 0;
  EXPECT_EQ(Key(HKEY_CURRENT_USER, u"Software\\KestrilonMade\\Other").GetDword(u"Theirs", theirs), ERROR_SUCCESS);
}
#endif

}  // namespace
}  // namespace Kestrilon::Testing
