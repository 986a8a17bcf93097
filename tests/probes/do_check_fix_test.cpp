// DoCheckFix over a configuration parsed in the test, on a throw-away image: the exact result texts, the
// type path's group and built-in rules, escaping, the size limit, argument kinds and the index path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "config/config.h"
#include "platform/pe/pe.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "probes/probes.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Probes {
namespace {

using Platform::RegistryKey;
using UI::ScriptValue;

// Three groups and four items. Items are addressed by their order here, 0 to 3. The "cache" group
// names a value that no test writes, so its check can only fail.
const char kDocument[] = R"(<checkitems>
  <config type="registry">
    <entry type="reg_dword" name="A" value="1">HKCU\Software\ProbeTest</entry>
    <entry type="reg_sz" name="B" value="b">HKCU\Software\ProbeTest</entry>
  </config>
  <config type="iehomepage"/>
  <config type="cache"><entry type="reg_dword" name="C" value="1">HKCU\Software\ProbeTest</entry></config>
  <item name="installed"><detect dtype="registry" type="reg_sz" name="Version" value="1.0">HKLM\SOFTWARE\ProbeTest</detect></item>
  <item name="missing"><detect dtype="registry" type="reg_sz" name="Version" value="1.0">HKLM\SOFTWARE\ProbeTest\Missing</detect></item>
  <item name="disabled"><detect dtype="clsid">{D}</detect></item>
  <item name="older"><detect dtype="clsid" version="2.0">{D}</detect></item>
</checkitems>)";

class DoCheckFixTest : public ::testing::Test {
 protected:
  // The configuration is one shared object, so it is cleared before parsing; otherwise entries
  // left by an earlier test would add to this document's.
  void SetUp() override {
    Config::TheConfiguration().Clear();
    ASSERT_TRUE(Config::TheConfiguration().ParseDocument(kDocument));
  }
  // Clearing again keeps this document from reaching later tests that expect no configuration.
  void TearDown() override { Config::TheConfiguration().Clear(); }

  // A result left empty becomes the text "<empty>", so every outcome can be compared as a string.
  // Any other result must be a BSTR.
  static std::string Run(const ScriptValue& argument, bool checkOnly) {
    ScriptValue result;
    DoCheckFix(argument, checkOnly, result);
    if (result.IsEmpty()) return "<empty>";
    EXPECT_EQ(result.Kind(), UI::VT_BSTR);
    return Platform::ToUtf8(result.AsString());
  }
  static std::string Check(const std::u16string& name) { return Run(ScriptValue::String(name), true); }
  static std::string Fix(const std::u16string& name) { return Run(ScriptValue::String(name), false); }

  // The throw-away image is built before SetUp runs. Every registry and file write below lands in
  // it and is gone after the test.
  Testing::TempMachine machine;
};

TEST_F(DoCheckFixTest, ConfiguredGroupsAreCheckedAndRepaired) {
  // The ProbeTest key does not exist yet, so the check fails. The fix writes the group's values,
  // and after that the check passes.
  EXPECT_EQ(Check(u"registry"), R"({ "type" : "registry", "result" : false})");
  EXPECT_EQ(Fix(u"registry"), R"({ "type" : "registry", "result" : true})");
  EXPECT_EQ(Check(u"registry"), R"({ "type" : "registry", "result" : true})");
  uint32_t a = 0;
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(Platform::HKEY_CURRENT_USER, u"Software\\ProbeTest", Platform::KEY_READ, key), 0);
  EXPECT_EQ(key.GetDword(u"A", a), 0);
  EXPECT_EQ(a, 1u);

  RegistryKey policy;
  RegistryKey::Create(Platform::HKEY_CURRENT_USER, u"SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel",
                      Platform::KEY_ALL_ACCESS, policy);
  // Setting the Homepage policy value to 1 is what makes the iehomepage check fail. After the fix,
  // the check passes again.
  policy.SetDword(u"Homepage", 1);
  EXPECT_EQ(Check(u"iehomepage"), R"({ "type" : "iehomepage", "result" : false})");
  EXPECT_EQ(Fix(u"iehomepage"), R"({ "type" : "iehomepage", "result" : true})");
  EXPECT_EQ(Check(u"iehomepage"), R"({ "type" : "iehomepage", "result" : true})");

  // A configured group hides the built-in of its name.
  EXPECT_EQ(Check(u"cache"), R"({ "type" : "cache", "result" : false})");
}

TEST_F(DoCheckFixTest, NamesWithoutAGroupOrABuiltInAreFalse) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"trust", R"({ "type" : "trust", "result" : false})"},  // no group, no built-in of that name
      {u"Level", R"({ "type" : "Level", "result" : false})"},
      {u"REGISTRY", R"({ "type" : "REGISTRY", "result" : false})"},
      {u"", R"({ "type" : "", "result" : false})"},
      {u"网银", R"({ "type" : "网银", "result" : false})"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(Check(name), text);
    EXPECT_EQ(Fix(name), text);
  }
}

TEST_F(DoCheckFixTest, TheNameIsEscapedAndAnOversizedTextGivesNoResult) {
  // The fourth name would add a true "result" key if it were copied in raw. The parse must instead
  // find exactly two keys, with the name back unchanged.
  for (const std::u16string name : {u"a\"b", u"back\\slash", u"tab\tnew\nline", u"\"}, \"result\" : true, \"x\" : \"",
                                    u"\\\"\\u0041"}) {
    const std::string text = Check(name);
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    EXPECT_EQ(parsed["type"], Platform::ToUtf8(name)) << text;
    EXPECT_EQ(parsed["result"], false) << text;
    EXPECT_EQ(parsed.size(), 2u) << text;
  }
  // { "type" : "", "result" : false} is 32 characters: a name of 223 fits 255, one more does not.
  EXPECT_EQ(Check(std::u16string(223, u'x')).size(), 255u);
  EXPECT_EQ(Check(std::u16string(224, u'x')), "<empty>");
  // Each quote is escaped to two characters: 32 + 111 × 2 = 254 fits. 112 quotes give 256, one
  // past the limit.
  EXPECT_EQ(Check(std::u16string(111, u'"')).size(), 254u);
  EXPECT_EQ(Check(std::u16string(112, u'"')), "<empty>") << "the escaped text counts";
}

TEST_F(DoCheckFixTest, OtherArgumentKindsGiveNoResult) {
  // Only strings and I4 indices are accepted. ScriptValue::Int(0) is refused even though I4(0)
  // names item 0.
  for (const ScriptValue& argument : {ScriptValue(), ScriptValue::Bool(true), ScriptValue::R8(0), ScriptValue::UI4(0),
                                      ScriptValue::Int(0), ScriptValue::Null()}) {
    EXPECT_EQ(Run(argument, true), "<empty>");
    EXPECT_EQ(Run(argument, false), "<empty>");
  }
}

TEST_F(DoCheckFixTest, ItemsAnswerTheirStatusAndAnIndexOutOfRangeNothing) {
  RegistryKey key;
  // Item 0's key and value match its detect rule. Item 1's "Missing" subkey is never created.
  RegistryKey::Create(Platform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\ProbeTest", Platform::KEY_ALL_ACCESS, key);
  key.SetString(u"Version", u"1.0");
  // A registered control, disabled by the user.
  RegistryKey server;
  // Items 2 and 3 share the control {D}. Its server path points at a DLL in the image, whose
  // version block gives 1.0.
  RegistryKey::Create(Platform::HKEY_CLASSES_ROOT, u"CLSID\\{D}\\InprocServer32", Platform::KEY_ALL_ACCESS, server);
  server.SetString(u"", u"C:\\Bank\\control.dll");
  std::filesystem::create_directories(machine.DriveC("Bank"));
  Platform::FixedFileInfo version;
  version.dwFileVersionMS = 1 << 16;  // 1.0.0.0
  ASSERT_TRUE(Platform::WritePeWithVersion(machine.DriveC("Bank/control.dll"), version, false));
  RegistryKey settings;
  RegistryKey::Create(Platform::HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{D}",
                      Platform::KEY_ALL_ACCESS, settings);
  // Flags = 1 under the control's Ext\Settings key makes item 2 answer 1.
  settings.SetDword(u"Flags", 1);

  EXPECT_EQ(Run(ScriptValue::I4(0), true), R"({ "index" : 0, "result" : 0})");
  // Results traced from the setup: item 0 matches and gives 0; item 1's key is absent and gives 3;
  // item 2 is disabled and gives 1; item 3 needs 2.0 against the DLL's 1.0 and gives 2.
  EXPECT_EQ(Run(ScriptValue::I4(1), true), R"({ "index" : 1, "result" : 3})");
  EXPECT_EQ(Run(ScriptValue::I4(2), true), R"({ "index" : 2, "result" : 1})");
  EXPECT_EQ(Run(ScriptValue::I4(3), true), R"({ "index" : 3, "result" : 2})");
  EXPECT_EQ(Run(ScriptValue::I4(0), false), R"({ "index" : 0, "result" : 0})") << "nothing to install";
  // With four items, 4 is the first index out of range. Negative values, INT32_MIN included, must
  // give no result either.
  for (int32_t index : {4, 99, -1, INT32_MIN}) {
    EXPECT_EQ(Run(ScriptValue::I4(index), true), "<empty>") << index;
    EXPECT_EQ(Run(ScriptValue::I4(index), false), "<empty>") << index;
  }
  Config::TheConfiguration().Clear();
  // With the configuration cleared there are no items, so even index 0 gives no result.
  EXPECT_EQ(Run(ScriptValue::I4(0), true), "<empty>") << "before a configuration is loaded";
}

TEST_F(DoCheckFixTest, ConcurrentCallsOnTheSharedGroupAgree) {
  // asyncalld gives each call a thread: checks and repairs of one group at the same time must neither
  // crash nor answer anything but the two texts.
  std::vector<std::thread> threads;
  // Four threads may count errors at once, so the counter must be atomic.
  std::atomic<int> wrong{0};
  // Even threads check and odd threads fix, so checks run while repairs of the same group are in
  // progress.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        ScriptValue result;
        DoCheckFix(ScriptValue::String(u"registry"), t % 2 == 0, result);
        const std::string text = Platform::ToUtf8(result.AsString());
        if (text != R"({ "type" : "registry", "result" : true})" && text != R"({ "type" : "registry", "result" : false})")
          ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  // The fixing threads have written the group's values, so a final check passes.
  EXPECT_EQ(Check(u"registry"), R"({ "type" : "registry", "result" : true})");
}

}  // namespace
}  // namespace Kestrilon::Probes
