// Text from the machine that is not UTF-8 (a GBK comment in the hosts file, a bank's document written in
// GBK) reaches every output of the shell as valid UTF-8, its odd bytes shown as \xNN: the support report
// (JSON and HTML), the JSON lines of a session and the repair journal's listing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/text/text.h"
#include "shell_runner.h"
#include "support/hosts_image.h"
#include "support/malformed_utf8.h"
#include "support/temp_dir.h"

namespace Kestrilon::Testing {
namespace {

using json = nlohmann::ordered_json;

// The text as a JSON string's body writes it: each backslash doubled.
std::string InJson(std::string text) {
  for (size_t at = 0; (at = text.find('\\', at)) != std::string::npos; at += 2) text.insert(at, 1, '\\');
  return text;
}

// A hosts line and a software item per malformed sequence: the line redirects one of the bank's names
// and carries the bytes in its comment; the item's name carries them, and its one detect entry (a
// registry value) fails, so that installing it repairs the value and writes a journal record named after it.
class MachineTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string hosts = "127.0.0.1 localhost\r\n", names, items;
    for (size_t i = 0; i < std::size(kMalformedUtf8); ++i) {
      const std::string n = std::to_string(i);
      hosts += "10.0.0." + n + " www" + n + ".bank.test # 钓鱼网站 " + kMalformedUtf8[i].bytes + "\r\n";
      names += "<entry>www" + n + ".bank.test</entry>";
      items += "<item name=\"控件" + n + " " + kMalformedUtf8[i].bytes + "\" type=\"control\" flag=\"safe\">"
               "<detect dtype=\"registry\" type=\"reg_sz\" name=\"Installed\" value=\"yes\">"
               "HKCU\\Software\\KestrilonMachineText\\" + n + "</detect></item>";
    }
    image_.WriteHosts(hosts);
    WriteFileText(document_, "<?xml version=\"1.0\" encoding=\"gbk\"?>\n<checkitems><config type=\"host\">" + names +
                                 "</config>" + items + "</checkitems>\n");
    SetConfigUrl(document_.string());
  }

  ShellRun Shell(const std::vector<std::string>& arguments, const std::string& input = "") {
    return RunShell(BuiltShell(), OnMachine(image_.Machine().Root(), arguments), input,
                    {"KESTRILON_SYSFS_ROOT=" + (dir_ / "no-sysfs").string()});
  }

  // Every malformed sequence is shown in `text` (as `shown` gives it), which is valid UTF-8.
  static void ExpectShown(const std::string& output, const std::string& text,
                          std::string (*shown)(std::string) = [](std::string s) { return s; }) {
    EXPECT_TRUE(Platform::IsValidUtf8(text)) << output;
    for (const MalformedUtf8& c : kMalformedUtf8)
      EXPECT_NE(text.find(shown(std::string(c.shown))), std::string::npos) << output << ": " << c.what;
  }

  HostsImage image_;
  TempDir dir_;
  const std::filesystem::path document_ = dir_ / "bank.xml";
};

TEST_F(MachineTextTest, EveryOutputShowsTheBytesAsValidUtf8) {
  // The session's JSON lines: the items' names as get_config hands them to the page.
  std::string input = "[\"get_config\"]\n";
  for (size_t i = 0; i < std::size(kMalformedUtf8); ++i) input += "[\"do_install\"," + std::to_string(i) + "]\n";
  const ShellRun session = Shell({}, input);
  ASSERT_EQ(session.status, 0) << session.errors;
  std::string lines;
  for (const std::string& line : session.lines) {
    EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
    lines += line + "\n";
  }
  ExpectShown("the JSON lines", lines, InJson);

  // The repair journal's listing: a record per installation, named after its item.
  const ShellRun journal = Shell({"--journal"});
  ASSERT_EQ(journal.status, 0) << journal.errors;
  std::string listing;
  for (const std::string& line : journal.lines) listing += line + "\n";
  ExpectShown("the journal's listing", listing);

  // The report: the hosts lines and the items' names, in JSON and in HTML.
  const std::filesystem::path jsonFile = dir_ / "report.json", htmlFile = dir_ / "report.html";
  const ShellRun report = Shell({"--report", "--json", jsonFile.string(), "--html", htmlFile.string()});
  EXPECT_EQ(report.status, 1) << report.errors;
  const std::string jsonText = ReadFileText(jsonFile);
  const json parsed = json::parse(jsonText, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << report.errors;
  std::string hostsLines, itemNames;
  for (const json& row : parsed["rows"])
    if (row["type"] == "host")
      for (const json& failure : row["failures"]) hostsLines += failure["found"].get<std::string>() + "\n";
  for (const json& item : parsed["items"]) itemNames += item["name"].get<std::string>() + "\n";
  ExpectShown("the report's hosts lines", hostsLines);
  ExpectShown("the report's items", itemNames);
  ExpectShown("the JSON report", jsonText, InJson);
  ExpectShown("the HTML report", ReadFileText(htmlFile));
}

}  // namespace
}  // namespace Kestrilon::Testing
