// The browser-control item: registration in the classes view, the server file's version, the user's
// disabled mark and its repair, expandable server paths, and the 64-bit view.
#include "engine/engine.h"
#include "engine_fixture.h"
#include "support/systems.h"

namespace Kestrilon::Testing {
namespace {

using namespace Assistant;
using namespace Platform;

// The class id as the entry text names it; kClsid16 is the same id in UTF-16 for building registry
// paths.
constexpr char kClsid[] = "{6E5A37F1-2B4C-4D8E-9A31-5C0D7E2B9F14}";
constexpr std::u16string_view kClsid16 = u"{6E5A37F1-2B4C-4D8E-9A31-5C0D7E2B9F14}";
// The user's per-control settings key, where a DWORD Flags of 1 marks the control as disabled.
const std::u16string kSettings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + std::u16string(kClsid16);

// Writes the default value of the control's InprocServer32 key, so each call replaces the previous
// registration; that lets the loop at 277 test every case against only its own stored path and
// kind.
void Register(std::u16string_view server, uint32_t kind = REG_SZ, uint32_t view = 0) {
  Key(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(kClsid16) + u"\\InprocServer32", view).SetString(u"", server, kind);
}

TEST(CheckFixCOM, ChecksRegistrationFileAndDisabledMark) {
  TempMachine machine;
  ICheckFix* com = GetCheckFix("clsid");
  ASSERT_NE(com, nullptr);
  const Config::ConfigEntry entry = Entry(kClsid, {{"version", ">=2.1"}});
  EXPECT_EQ(com->CheckEntry(entry), -2) << "not registered";
  EXPECT_EQ(com->FixEntry(entry), -1) << "a missing control is its item's to install";

  Register(u"C:\\Program Files\\Bank\\control.dll");
  EXPECT_EQ(com->CheckEntry(entry), -2) << "registered, file missing";
  WriteVersionedFile(u"C:\\Program Files\\Bank\\control.dll", 2, 0, 9, 0);
  EXPECT_EQ(com->CheckEntry(entry), 1) << "older version";
  EXPECT_EQ(com->FixEntry(entry), 1);
  WriteVersionedFile(u"C:\\Program Files\\Bank\\control.dll", 2, 1, 0, 0);
  EXPECT_EQ(com->CheckEntry(entry), 2);

  // Flags of 0, and Flags stored as a string, both leave the result at 2; only the DWORD 1 at 253
  // gives -3.
  Key(HKEY_CURRENT_USER, kSettings).SetDword(u"Flags", 0);
  EXPECT_EQ(com->CheckEntry(entry), 2);
  Key(HKEY_CURRENT_USER, kSettings).SetString(u"Flags", u"1");
  EXPECT_EQ(com->CheckEntry(entry), 2) << "a Flags that is no DWORD is no mark";
  Key(HKEY_CURRENT_USER, kSettings).SetDword(u"Flags", 1);
  EXPECT_EQ(com->CheckEntry(entry), -3);
  // The user's settings key may have sub-keys, which a plain key deletion refuses.
  Key(HKEY_CURRENT_USER, kSettings + u"\\iexplore").SetDword(u"Count", 3);
  // The repair removes the whole settings key, sub-key included, which is why KeyExists is false
  // afterwards.
  EXPECT_EQ(com->FixEntry(entry), 2);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSettings));
  EXPECT_EQ(com->CheckEntry(entry), 2);
}

TEST(CheckFixCOM, ServerPathsAreExpandedOnlyWhenStoredExpandable) {
  TempMachine machine;
  ICheckFix* com = GetCheckFix("clsid");
  // The file exists only under SysWOW64, so each passing case reaches it through the 32-bit
  // program's redirected System32.
  WriteVersionedFile(u"C:\\Windows\\SysWOW64\\bankctl.dll", 1, 0, 0, 0);
  const Config::ConfigEntry entry = Entry(kClsid, {{"version", "1.0"}});
  const struct {
    const char16_t* stored;
    uint32_t kind;
    int32_t expected;
  } cases[] = {
      {u"%SystemRoot%\\System32\\bankctl.dll", REG_EXPAND_SZ, 2},
      {u"\"%SystemRoot%\\System32\\bankctl.dll\"", REG_EXPAND_SZ, 2},
      {u"%SystemRoot%\\System32\\bankctl.dll", REG_SZ, -2},  // a plain string is a path as stored
      {u"C:\\Windows\\System32\\bankctl.dll", REG_SZ, 2},     // the 32-bit program's System32
  };
  for (const auto& c : cases) {
    // The registry value's kind decides expansion: with REG_EXPAND_SZ, %SystemRoot% is replaced,
    // while with REG_SZ the same text stays a literal path that names no file.
    Register(c.stored, c.kind);
    EXPECT_EQ(com->CheckEntry(entry), c.expected) << ToUtf8(c.stored) << " kind " << c.kind;
  }
}

TEST(CheckFixCOM, GroupResultsAndTheBitRules) {
  TempMachine machine("win10-x64");
  ICheckFix* com = GetCheckFix("clsid");
  WriteVersionedFile(u"C:\\Bank\\control.dll", 2, 1, 0, 0);
  // Registered for 64-bit programs only.
  Register(u"C:\\Bank\\control.dll", REG_SZ, KEY_WOW64_64KEY);
  EXPECT_EQ(com->CheckEntry(Entry(kClsid)), -2) << "the 32-bit classes view does not have it";
  EXPECT_EQ(com->CheckEntry(Entry(kClsid, {{"bit", "64"}})), 2);

  // Entries passing, missing, passing, disabled: every entry keeps its own result, the last failure wins.
  const std::string other = "{00000000-0000-0000-0000-000000000001}";
  // Registering in the default view as well and setting Flags to 1 makes both views of kClsid
  // disabled, while the other id stays unregistered. The results are -3, -2, -3, -3, and the group
  // answers -3 from the last entry, not the -2 of the second.
  Register(u"C:\\Bank\\control.dll");
  Key(HKEY_CURRENT_USER, kSettings).SetDword(u"Flags", 1);
  Config::ConfigGroup group = Group("clsid", {Entry(kClsid, {{"bit", "64"}}), Entry(other), Entry(kClsid, {{"bit", "64"}}), Entry(kClsid)});
  EXPECT_EQ(CheckGroup(group, false), -3);
  const int32_t results[] = {-3, -2, -3, -3};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(group.entries[i].result, results[i]) << i;

  // Empty or path-like class ids name no control (and the repair deletes nothing else).
  Key(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{keep}").SetDword(u"Flags", 1);
  for (const char* text : {"", "\\", "{keep}\\..", "CLSID"}) {
    EXPECT_EQ(com->CheckEntry(Entry(text)), -2) << text;
    EXPECT_EQ(com->FixEntry(Entry(text)), -1) << text;
  }
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{keep}"));
}

TEST(CheckFixCOM, On32BitWindowsAnyBitPassesUnexamined) {
  KESTRILON_SKIP_ON_WINDOWS("the tests' prefix is 64-bit Windows");
  TempMachine machine("win7-x86");
  // On the 32-bit profile an entry marked bit="32" passes both the check and the repair, while one
  // without bit is still looked up and answers -2.
  EXPECT_EQ(GetCheckFix("clsid")->CheckEntry(Entry(kClsid, {{"bit", "32"}})), 2);
  EXPECT_EQ(GetCheckFix("clsid")->FixEntry(Entry(kClsid, {{"bit", "32"}})), 2);
  EXPECT_EQ(GetCheckFix("clsid")->CheckEntry(Entry(kClsid)), -2);
}

TEST(CheckFixIEHomepage, LockedHomePagePolicyFailsUntilRepaired) {
  TempMachine machine;
  Config::ConfigGroup group = Group("iehomepage", {});
  const std::u16string policy = u"SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
  EXPECT_EQ(CheckGroup(group, false), 2);
  // A Homepage policy of 0 does not lock the page; only 1 fails the check, and a repair clears it
  // back to 2.
  Key(HKEY_CURRENT_USER, policy).SetDword(u"Homepage", 0);
  EXPECT_EQ(CheckGroup(group, false), 2);
  Key(HKEY_CURRENT_USER, policy).SetDword(u"Homepage", 1);
  EXPECT_EQ(CheckGroup(group, false), -2);
  EXPECT_EQ(FixGroup(group), 2);
  EXPECT_EQ(CheckGroup(group, false), 2);
  Config::ConfigGroup withEntry = Group("iehomepage", {Entry("x")});
  EXPECT_EQ(CheckGroup(withEntry, false), -1) << "the group is declared without entries";
}

}  // namespace
}  // namespace Kestrilon::Testing
