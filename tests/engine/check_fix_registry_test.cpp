// The registry item on throw-away images: every value kind, masks, the 512-character limit, root names,
// the registry-tools policy and the 64-bit rules.
#include <functional>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "support/systems.h"

namespace Kestrilon::Testing {
namespace {

using namespace Assistant;
using namespace Platform;

// The only key every value case works under, below HKCU; substr(9) drops the nine characters of
// "Software\\" and leaves "EngineTest", the subkey deleted before each case.
constexpr std::u16string_view kKey = u"Software\\EngineTest";

// One row of the table: stored seeds the key, attributes form the entry, check and fix are the
// expected results (2 passes, -2 fails), and after, when not null, inspects what the repair left.
struct ValueCase {
  const char* what;
  std::function<void(RegistryKey&)> stored;  // what the key holds before the check
  Attributes attributes;
  int32_t check;
  int32_t fix;
  std::function<void(const RegistryKey&)> after;  // what the key holds after the repair
};

// Checks the kind as well as the number, so a value of another kind holding the same bits does not
// pass; a failed ASSERT returns only from this helper.
void ExpectDword(const RegistryKey& key, std::u16string_view name, uint32_t expected) {
  uint32_t value = 0;
  uint32_t kind = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(key.QueryValue(name, &kind, data), 0);
  EXPECT_EQ(kind, REG_DWORD);
  ASSERT_EQ(key.GetDword(name, value), 0);
  EXPECT_EQ(value, expected);
}

void ExpectString(const RegistryKey& key, std::u16string_view name, std::u16string_view expected) {
  std::u16string value;
  ASSERT_EQ(key.GetString(name, value), 0);
  EXPECT_TRUE(value == expected);
}

// Each case runs check, then repair, then a second check when the repair passes, against a key
// rebuilt empty beforehand.
TEST(CheckFixRegistry, ChecksAndRepairsEachValueKind) {
  TempMachine machine;
  ICheckFix* registry = GetCheckFix("registry");
  ASSERT_NE(registry, nullptr);
  // The 511 and 512 character strings sit on either side of the string limit, and the 4097-byte
  // buffer is one byte over the 4096 bytes an existence entry accepts.
  const std::u16string long511(511, u'x');
  const std::u16string long512(512, u'x');
  const std::vector<uint8_t> big(4097, 1);
  // Mask example: stored 0x0F with mask 4 and value 4 passes since 0x0F & 4 is 4; stored 0x0B
  // fails since 0x0B & 4 is 0, and the repair sets only that bit, giving 0x0F. A missing value is
  // written whole (6), and "  -1xyz" reads as -1, that is 0xFFFFFFFF.
  const ValueCase cases[] = {
      {"masked bits set", [](RegistryKey& k) { k.SetDword(u"V", 0x0F); },
       {{"type", "reg_dword"}, {"name", "V"}, {"value", "4"}, {"mask", "4"}}, 2, 2,
       [](const RegistryKey& k) { ExpectDword(k, u"V", 0x0F); }},
      {"masked bit clear", [](RegistryKey& k) { k.SetDword(u"V", 0x0B); },
       {{"type", "reg_dword"}, {"name", "V"}, {"value", "4"}, {"mask", "4"}}, -2, 2,
       [](const RegistryKey& k) { ExpectDword(k, u"V", 0x0F); }},
      {"missing dword written unmasked", [](RegistryKey&) {},
       {{"type", "reg_dword"}, {"name", "V"}, {"value", "6"}, {"mask", "4"}}, -2, 2,
       [](const RegistryKey& k) { ExpectDword(k, u"V", 6); }},
      {"all bits without mask", [](RegistryKey& k) { k.SetDword(u"V", 5); },
       {{"type", "reg_dword"}, {"name", "V"}, {"value", "4"}}, -2, 2,
       [](const RegistryKey& k) { ExpectDword(k, u"V", 4); }},
      {"dword read as atoi does", [](RegistryKey& k) { k.SetDword(u"V", 0xFFFFFFFF); },
       {{"type", "reg_dword"}, {"name", "V"}, {"value", "  -1xyz"}}, 2, 2, nullptr},
      {"no number is 0", [](RegistryKey& k) { k.SetDword(u"V", 0); },
       {{"type", "reg_dword"}, {"name", "V"}, {"value", "abc"}, {"mask", "x"}}, 2, 2, nullptr},
      {"huge number does not throw", [](RegistryKey& k) { k.SetDword(u"V", 1); },
       {{"type", "reg_dword"}, {"name", "V"}, {"value", "99999999999999999999999"}}, -2, 2, nullptr},
      {"dword of another kind", [](RegistryKey& k) { k.SetString(u"V", u"1"); },
       {{"type", "reg_dword"}, {"name", "V"}, {"value", "1"}}, -2, -2,
       [](const RegistryKey& k) { ExpectString(k, u"V", u"1"); }},
      {"string is case-sensitive", [](RegistryKey& k) { k.SetString(u"S", u"ABC"); },
       {{"type", "reg_sz"}, {"name", "S"}, {"value", "abc"}}, -2, 2,
       [](const RegistryKey& k) { ExpectString(k, u"S", u"abc"); }},
      {"expandable string compares as stored", [](RegistryKey& k) { k.SetString(u"S", u"%x%", REG_EXPAND_SZ); },
       {{"type", "reg_sz"}, {"name", "S"}, {"value", "%x%"}}, 2, 2, nullptr},
      {"missing string in Chinese", [](RegistryKey&) {},
       {{"type", "reg_sz"}, {"name", "Bank"}, {"value", "演示银行"}}, -2, 2,
       [](const RegistryKey& k) { ExpectString(k, u"Bank", u"演示银行"); }},
      {"default value", [](RegistryKey& k) { k.SetString(u"", u"d"); },
       {{"type", "reg_sz"}, {"value", "d"}}, 2, 2, nullptr},
      {"511 characters fit", [&](RegistryKey& k) { k.SetString(u"S", long511); },
       {{"type", "reg_sz"}, {"name", "S"}, {"value", std::string(511, 'x')}}, 2, 2, nullptr},
      {"512 characters do not", [&](RegistryKey& k) { k.SetString(u"S", long512); },
       {{"type", "reg_sz"}, {"name", "S"}, {"value", std::string(512, 'x')}}, -2, -2, nullptr},
      {"string of another kind", [](RegistryKey& k) { k.SetDword(u"S", 1); },
       {{"type", "reg_sz"}, {"name", "S"}, {"value", "1"}}, -2, -2, nullptr},
      {"binary equal", [](RegistryKey& k) { const uint8_t b[] = {1, 0, 0xFF}; k.SetValue(u"B", REG_BINARY, b, 3); },
       {{"type", "reg_binary"}, {"name", "B"}, {"value", "0100fF"}}, 2, 2, nullptr},
      {"binary decoding stops at a bad pair and drops a lone digit",
       [](RegistryKey& k) { const uint8_t b[] = {1}; k.SetValue(u"B", REG_BINARY, b, 1); },
       {{"type", "reg_binary"}, {"name", "B"}, {"value", "01zz02"}}, 2, 2, nullptr},
      {"binary different", [](RegistryKey& k) { const uint8_t b[] = {2}; k.SetValue(u"B", REG_BINARY, b, 1); },
       {{"type", "reg_binary"}, {"name", "B"}, {"value", "010"}}, -2, 2,
       [](const RegistryKey& k) {
         // "010" decodes to the single byte 1 because the lone trailing digit is dropped, so the
         // repair replaces {2} with exactly {1}.
         std::vector<uint8_t> data;
         uint32_t kind = 0;
         ASSERT_EQ(k.QueryValue(u"B", &kind, data), 0);
         EXPECT_EQ(kind, REG_BINARY);
         EXPECT_EQ(data, std::vector<uint8_t>{1});
       }},
      {"binary of another kind", [](RegistryKey& k) { k.SetDword(u"B", 1); },
       {{"type", "reg_binary"}, {"name", "B"}, {"value", "01000000"}}, -2, -2, nullptr},
      {"existence of any kind", [](RegistryKey& k) { k.SetDword(u"E", 0); }, {{"name", "E"}}, 2, -2, nullptr},  // an existence entry is never repaired
      {"existence with an unknown type word", [](RegistryKey& k) { k.SetString(u"E", u""); },
       {{"type", "REG_DWORD"}, {"name", "E"}}, 2, -2, nullptr},
      {"missing value cannot be repaired by existence", [](RegistryKey&) {}, {{"name", "E"}}, -2, -2, nullptr},
      {"existence over 4096 bytes", [&](RegistryKey& k) { k.SetValue(u"E", REG_BINARY, big.data(), 4097); },
       {{"name", "E"}}, -2, -2, nullptr},
  };
  // Deleting the tree and then the subkey itself gives every case an empty key, so no value from
  // an earlier case can make a check pass.
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    { RegistryKey key = Key(HKEY_CURRENT_USER, u"Software"); key.DeleteTree(kKey.substr(9)); key.DeleteSubKey(kKey.substr(9)); }
    { RegistryKey key = Key(HKEY_CURRENT_USER, kKey); c.stored(key); }
    // The entry names its key with the short root "HKCU", the form the root-name test below also
    // accepts.
    Config::ConfigEntry entry = Entry("HKCU\\Software\\EngineTest", c.attributes);
    EXPECT_EQ(registry->CheckEntry(entry), c.check);
    EXPECT_EQ(registry->FixEntry(entry), c.fix);
    // A repair reported as passing must also survive a fresh check; failed repairs are not checked
    // again.
    if (c.fix == 2) {
      EXPECT_EQ(registry->CheckEntry(entry), 2) << "the repair holds";
    }
    // The after callback sees the key as check and repair left it, including unchanged values when
    // the repair refused.
    RegistryKey key = Key(HKEY_CURRENT_USER, kKey);
    if (c.after) c.after(key);
  }
}

// Root names match in long or short form, whatever their case, and any unrecognised root resolves
// to the current user's hive.
TEST(CheckFixRegistry, NamesItsKeyByRootNameAndCreatesItForTheRepair) {
  TempMachine machine;
  ICheckFix* registry = GetCheckFix("registry");
  const Attributes value = {{"type", "reg_dword"}, {"name", "V"}, {"value", "1"}};
  const struct {
    const char* text;
    RegistryRoot root;
  } cases[] = {
      {"hkey_local_machine\\SOFTWARE\\RootTest\\A", HKEY_LOCAL_MACHINE},
      {"HkLm\\SOFTWARE\\RootTest\\B", HKEY_LOCAL_MACHINE},
      {"HKEY_CURRENT_USER\\Software\\RootTest\\C", HKEY_CURRENT_USER},
      {"hkcr\\RootTest.D", HKEY_CLASSES_ROOT},
      {"HKU\\Software\\RootTest\\E", HKEY_CURRENT_USER},  // an unknown root means the user's hive
      {"Anything\\Software\\RootTest\\F", HKEY_CURRENT_USER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Config::ConfigEntry entry = Entry(c.text, value);
    // The subkey is everything after the first backslash, for example "RootTest.D" from
    // "hkcr\\RootTest.D", which is what KeyExists looks for under the expected root.
    const std::u16string subKey = ToUtf16(std::string_view(c.text).substr(std::string_view(c.text).find('\\') + 1));
    // No case's key exists beforehand, so the check fails and the repair has to create the key
    // before writing V.
    EXPECT_EQ(registry->CheckEntry(entry), -2);
    EXPECT_EQ(registry->FixEntry(entry), 2);
    EXPECT_TRUE(KeyExists(c.root, subKey));
    EXPECT_EQ(registry->CheckEntry(entry), 2);
  }
  // With no backslash there is no subkey, and both check and repair fail instead of writing under
  // the root itself.
  const Config::ConfigEntry noKey = Entry("HKCU", value);
  EXPECT_EQ(registry->CheckEntry(noKey), -2);
  EXPECT_EQ(registry->FixEntry(noKey), -2);
}

// The group is refused while the registry-tools policy is a DWORD of 1; the repair deletes that
// value and then the entries can pass.
TEST(CheckFixRegistry, RegistryToolsPolicyRefusesTheGroupUntilTheRepairLiftsIt) {
  TempMachine machine;
  const std::u16string policies = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  Config::ConfigGroup group = Group("registry", {
      Entry("HKCU\\Software\\PolicyTest", {{"type", "reg_dword"}, {"name", "A"}, {"value", "1"}}),
      Entry("HKCU\\Software\\PolicyTest", {{"type", "reg_sz"}, {"name", "B"}, {"value", "b"}}),
  });
  // Stored as a string, the policy is not in force, so the entries are examined and fail because
  // neither value exists yet.
  Key(HKEY_CURRENT_USER, policies).SetString(u"Disableregistrytools", u"1");
  EXPECT_EQ(CheckGroup(group, false), -2) << "a policy value that is no DWORD is not in force; entries fail";
  Key(HKEY_CURRENT_USER, policies).SetDword(u"Disableregistrytools", 0);
  // With A present and B still missing, entry 0 keeps its pass and entry 1 fails, so the group as
  // a whole fails.
  group.entries[0].result = 2;  // as a check that passed would leave it
  Key(HKEY_CURRENT_USER, u"Software\\PolicyTest").SetDword(u"A", 1);
  EXPECT_EQ(CheckGroup(group, false), -2);
  EXPECT_EQ(group.entries[0].result, 2);
  EXPECT_EQ(group.entries[1].result, -2);

  // Results reset to 0 show below that the check stops at the policy without writing any entry's
  // result.
  Key(HKEY_CURRENT_USER, policies).SetDword(u"Disableregistrytools", 1);
  group.entries[0].result = 0;
  group.entries[1].result = 0;
  EXPECT_EQ(CheckGroup(group, false), -2);
  EXPECT_EQ(group.entries[0].result, 0) << "entries are not examined while the policy is in force";
  EXPECT_EQ(group.entries[1].result, 0);
  EXPECT_EQ(FixGroup(group), 2);
  uint32_t policy = 0;
  // A nonzero read result means the value is gone, since the repair deletes the policy rather than
  // setting it to 0.
  EXPECT_NE(Key(HKEY_CURRENT_USER, policies).GetDword(u"Disableregistrytools", policy), 0) << "policy deleted";
  EXPECT_EQ(CheckGroup(group, false), 2);
}

// Plain entries go through 32-bit redirection on a 64-bit image; bit 64 reads the native view, and
// bit 32 is still examined there.
TEST(CheckFixRegistry, Bit64EntriesUseThe64BitViewOn64BitWindows) {
  const Attributes value = {{"type", "reg_dword"}, {"name", "V"}, {"value", "7"}};
  {
    TempMachine machine("win10-x64");
    ICheckFix* registry = GetCheckFix("registry");
    const Config::ConfigEntry bit64 = Entry("HKLM\\SOFTWARE\\BitTest", {{"type", "reg_dword"}, {"name", "V"}, {"value", "7"}, {"bit", "64"}});
    const Config::ConfigEntry plain = Entry("HKLM\\SOFTWARE\\BitTest", value);
    // V exists only in the 64-bit view, so the bit-64 entry passes and the plain entry, reading
    // the redirected 32-bit view, fails.
    Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\BitTest", KEY_WOW64_64KEY).SetDword(u"V", 7);
    EXPECT_EQ(registry->CheckEntry(bit64), 2);
    EXPECT_EQ(registry->CheckEntry(plain), -2) << "the 32-bit program reads Wow6432Node";
    EXPECT_EQ(registry->FixEntry(plain), 2);
    uint32_t v = 0;
    // The plain entry's repair landed under Wow6432Node, read here through the 64-bit view.
    EXPECT_EQ(Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\BitTest", KEY_WOW64_64KEY).GetDword(u"V", v), 0);
    EXPECT_EQ(v, 7u);
    // Bit32Test was never created, so its failure shows this entry was really looked up rather
    // than skipped.
    const Config::ConfigEntry bit32 = Entry("HKLM\\SOFTWARE\\Bit32Test", {{"type", "reg_dword"}, {"name", "V"}, {"value", "7"}, {"bit", "32"}});
    EXPECT_EQ(registry->CheckEntry(bit32), -2) << "examined on 64-bit Windows, in the 32-bit view";
  }
}

// On a 32-bit image both bit values pass without any lookup, and the final assertion shows nothing
// was written.
TEST(CheckFixRegistry, BitEntriesPassUnexaminedOn32BitWindows) {
  KESTRILON_SKIP_ON_WINDOWS("the tests' prefix is 64-bit Windows");
  TempMachine machine("win7-x86");
  ICheckFix* registry = GetCheckFix("registry");
  for (const char* bit : {"32", "64"}) {
    const Config::ConfigEntry entry = Entry("HKLM\\SOFTWARE\\BitTest", {{"type", "reg_dword"}, {"name", "V"}, {"value", "7"}, {"bit", bit}});
    EXPECT_EQ(registry->CheckEntry(entry), 2) << bit << ": skipped without looking";
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\BitTest"));
}

}  // namespace
}  // namespace Kestrilon::Testing
