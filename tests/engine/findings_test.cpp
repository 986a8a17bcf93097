// What the item classes say they found where a check failed: read from the machine as the checks read it.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "network_items_fixture.h"

namespace Kestrilon::Testing {
namespace {

using namespace Assistant;
using Platform::HKEY_CURRENT_USER;

// The key the registry tests write under HKEY_CURRENT_USER; kKeyText names the same key as a
// configuration entry spells it, with the HKCU abbreviation.
constexpr std::u16string_view kKey = u"Software\\KestrilonFindings";
const std::string kKeyText = "HKCU\\Software\\KestrilonFindings";

// Six entries under one key. Each of the first five fails in its own way: a masked dword, a string
// that differs, a value of the wrong kind, a missing value and a missing key. The sixth names the
// same Dword with the stored 5, so it passes and has no finding.
TEST(Findings, RegistryEntriesNameTheValueFoundAgainstTheConfiguredOne) {
  TempMachine machine;
  Platform::RegistryKey key = Key(HKEY_CURRENT_USER, kKey);
  key.SetDword(u"Dword", 5);
  key.SetString(u"Text", u"no", Platform::REG_SZ);
  key.SetString(u"WrongKind", u"1", Platform::REG_SZ);
  ConfigGroup group = Group("registry", {Entry(kKeyText, {{"type", "reg_dword"}, {"name", "Dword"}, {"value", "2"}, {"mask", "3"}}),
                                         Entry(kKeyText, {{"type", "reg_sz"}, {"name", "Text"}, {"value", "yes"}}),
                                         Entry(kKeyText, {{"type", "reg_dword"}, {"name", "WrongKind"}, {"value", "1"}}),
                                         Entry(kKeyText, {{"type", "reg_sz"}, {"name", "Missing"}, {"value", "x"}}),
                                         Entry(kKeyText + "\\Absent", {{"type", "reg_binary"}, {"name", "B"}, {"value", "01"}}),
                                         Entry(kKeyText, {{"type", "reg_dword"}, {"name", "Dword"}, {"value", "5"}})});
  // False lets the check go on past a failure, so every entry gets a result and all five failures
  // can be described.
  EXPECT_EQ(CheckGroup(group, false), kFail);
  const std::vector<EntryFinding> failures = DescribeGroupFailures(group);
  std::string listed;
  // Collects every reported found/wanted pair, so a wrong count prints what was actually reported.
  for (const EntryFinding& failure : failures) listed += failure.finding.found + " / " + failure.finding.wanted + "\n";
  ASSERT_EQ(failures.size(), 5u) << listed;  // the last entry passed
  // Each names its value too: entries under one key are told apart by it.
  const struct {
    const char* value;
    const char* found;
    const char* wanted;
  } expected[] = {
      {"Dword", "REG_DWORD 0x5", "reg_dword 2 (mask 3)"},
      {"Text", "REG_SZ no", "reg_sz yes"},
      {"WrongKind", "REG_SZ 1", "reg_dword 1"},
      {"Missing", "the value is missing", "reg_sz x"},
      {"B", "the key is missing", "reg_binary 01"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(failures[i].result, kFail);
    EXPECT_EQ(failures[i].finding.value, expected[i].value) << i;
    EXPECT_EQ(failures[i].finding.found, expected[i].found) << i;
    EXPECT_EQ(failures[i].finding.wanted, expected[i].wanted) << i;
  }
  // The finding's entry is the configured key text, here the path of the missing key rather than
  // the shared key.
  EXPECT_EQ(failures[4].entry, kKeyText + "\\Absent");
}

// A block list may name many of the bank's names on one long line: the line is reported once, shortened
// with a mark, with every configured name it redirects; a name on a line of its own is a finding of its own.
TEST(Findings, AHostsLineIsReportedOnceWithEveryNameItRedirects) {
  // Builds one line that redirects 100 configured names. Each name is followed by an unconfigured
  // name over 10,000 characters long, so the line runs past a million bytes.
  HostsImage image;
  std::string line = "0.0.0.0";
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names.push_back("www" + std::to_string(i) + ".bank.test");
    line += " " + names.back() + " " + std::string(10'000, 'x') + std::to_string(i) + ".blocked.test";
  }
  // Three lines: localhost, which no configured name is on; the long line, ended by CR LF; and a
  // line redirecting pay.bank.test with a comment in non-ASCII text.
  image.WriteHosts("127.0.0.1 localhost\n" + line + "\r\n10.9.8.7 pay.bank.test # 钓鱼\n");
  names.push_back("pay.bank.test");
  names.push_back("www.bank.test");  // not redirected
  ConfigGroup group = MakeGroup("host", names);
  EXPECT_EQ(CheckGroup(group, false), kFail);

  const std::vector<EntryFinding> failures = DescribeGroupFailures(group);
  ASSERT_EQ(failures.size(), 2u);
  std::string blocked;
  // The long line's finding names its 100 configured names joined by single spaces, in the order
  // they stand on the line.
  for (int i = 0; i < 100; ++i) blocked += (i ? " www" : "www") + std::to_string(i) + ".bank.test";
  EXPECT_EQ(failures[0].entry, blocked);
  EXPECT_EQ(failures[0].result, kFail);
  const std::string& shown = failures[0].finding.found;
  // The shown text is cut: it starts with the line's first 100 bytes and ends with a mark and the
  // full byte count, and stays under 300 bytes.
  EXPECT_LT(shown.size(), 300u);
  EXPECT_EQ(shown.rfind(line.substr(0, 100), 0), 0u) << shown;
  EXPECT_TRUE(shown.ends_with(" … (" + std::to_string(line.size()) + " bytes in all)")) << shown;
  EXPECT_EQ(failures[0].finding.wanted, "no line redirecting any of these names");
  EXPECT_EQ(failures[1].entry, "pay.bank.test");
  // A short line is shown whole, its comment and non-ASCII text included, without the CR LF.
  EXPECT_EQ(failures[1].finding.found, "10.9.8.7 pay.bank.test # 钓鱼");
  EXPECT_EQ(failures[1].finding.wanted, "no line redirecting pay.bank.test");
  EXPECT_FALSE(failures[1].finding.value.has_value()) << "a hosts entry names no registry value";
}

// With DisableRegistryTools set under the user's System policies, the registry group fails before
// any entry is checked. The single finding belongs to the group and has an empty entry text.
TEST(Findings, APolicyInForceIsTheGroupsOwnFinding) {
  TempMachine machine;
  Key(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System").SetDword(u"DisableRegistryTools", 1);
  ConfigGroup group = Group("registry", {Entry(kKeyText, {{"type", "reg_sz"}, {"name", "Text"}, {"value", "yes"}})});
  EXPECT_EQ(CheckGroup(group, false), kFail);
  const std::vector<EntryFinding> failures = DescribeGroupFailures(group);
  ASSERT_EQ(failures.size(), 1u);  // the entries were not checked
  EXPECT_EQ(failures[0].entry, "");
  EXPECT_NE(failures[0].finding.found.find("Disableregistrytools is set"), std::string::npos);
}

TEST(Findings, FilesTrustedSitesAndServices) {
  TempMachine machine;
  WriteVersionedFile(u"C:\\Bank\\control.dll", 2, 0, 3, 4);
  ConfigGroup files = Group("file", {Entry("C:\\Bank\\control.dll", {{"version", ">=2.1"}}),
                                     Entry("C:\\Bank\\missing.dll", {{"md5", "00"}})});
  EXPECT_EQ(CheckGroup(files, false), kFail);
  std::vector<EntryFinding> failures = DescribeGroupFailures(files);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].result, kDifferent);
  EXPECT_EQ(failures[0].finding.found, "C:\\Bank\\control.dll: version 2.0.3.4");
  EXPECT_EQ(failures[0].finding.wanted, "version >=2.1");
  EXPECT_EQ(failures[1].finding.found, "C:\\Bank\\missing.dll: no such file");

  // No mapping puts the site anywhere but zone 3, so the finding gives both zone numbers with
  // their names.
  ConfigGroup trust = Group("trust", {Entry("https://bank.example")});
  EXPECT_EQ(CheckGroup(trust, false), kFail);
  failures = DescribeGroupFailures(trust);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].finding.found, "zone 3 (Internet)");
  EXPECT_EQ(failures[0].finding.wanted, "zone 2 (Trusted sites)");

  ConfigGroup services = Group("service", {Entry("NoSuchService")});
  EXPECT_EQ(CheckGroup(services, false), kFail);
  failures = DescribeGroupFailures(services);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].finding.found, "not installed");
}

// The dtype attribute picks the class for each detect entry. The first passes, the second misses
// its value, and the third names no class.
TEST(Findings, AnItemNamesTheDetectEntriesThatFailed) {
  TempMachine machine;
  Key(HKEY_CURRENT_USER, kKey).SetString(u"Version", u"1.0", Platform::REG_SZ);
  ConfigItem item;
  item.detect = {Entry(kKeyText, {{"dtype", "registry"}, {"type", "reg_sz"}, {"name", "Version"}, {"value", "1.0"}}),
                 Entry(kKeyText, {{"dtype", "registry"}, {"type", "reg_sz"}, {"name", "Other"}, {"value", "2"}}),
                 Entry("x", {{"dtype", "nosuchtype"}})};
  // The item answers kUnknownType, yet the failures still list the registry entry that failed.
  // Detect entries are named by their dtype followed by their text.
  EXPECT_EQ(DetectItem(item), kUnknownType);
  const std::vector<EntryFinding> failures = DescribeDetectFailures(item);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].entry, "registry: " + kKeyText);
  EXPECT_EQ(failures[0].finding.found, "the value is missing");
  EXPECT_EQ(failures[1].result, kUnknownType);
  EXPECT_EQ(failures[1].finding.found, "no class for the type \"nosuchtype\"");
}

}  // namespace
}  // namespace Kestrilon::Testing
