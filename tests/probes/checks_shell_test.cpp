// do_check, do_fix and do_install end to end: kestrilon-shell on a throw-away image loads the demo bank's
// configuration from a loopback server, and kestrilon-machine shows what the repair wrote.
#include <gtest/gtest.h>

#include <regex>

#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "tools/kestrilon-shell/shell_runner.h"
#include "util/digest.h"

namespace Kestrilon::Testing {
namespace {

const std::filesystem::path kDemoBank = std::filesystem::path(KESTRILON_TEST_SOURCE_DIR) / "examples/demo-bank";

// The demo bank's document with its placeholders filled in, as its own server does.
std::string DemoDocument(const std::string& base) {
  const std::string text = ReadFileText(kDemoBank / "config.xml");
  const std::regex placeholder(R"(\{\{(BASE|MD5|SHA1)(?::([^}]+))?\}\})");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    const std::string kind = (*it)[1];
    if (kind == "BASE") out += base;
    else {
      const std::string file = ReadFileText(kDemoBank / (*it)[2].str());
      out += kind == "MD5" ? Util::Md5Hex(file) : Util::Sha1Hex(file);
    }
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

std::string Result(const std::string& text) { return R"({"result":")" + text + R"(","kind":"VT_BSTR"})"; }

bool HasLine(const ShellRun& run, const std::string& line) {
  for (const std::string& l : run.lines)
    if (l == line) return true;
  ADD_FAILURE() << "no line \"" << line << "\" in:\n" << ::testing::PrintToString(run.lines) << run.errors;
  return false;
}

std::string Escaped(std::string text) { return std::regex_replace(text, std::regex("\""), "\\\""); }

TEST(ChecksThroughShell, RegistryGroupIsCheckedRepairedAndItemsDetected) {
  HttpTestServer server;
  server.Route("/config.xml", [&](const auto&, auto& response) { response.body = DemoDocument(server.Url("/")); });
  ASSERT_TRUE(server.Start());
  TempDir temp;
  const std::string image = (temp / "image").string();

  const std::string input = "[\"save_settings\",\"ConfigUrl\",\"" + server.Url("/config.xml") + "\"]\n"
                            "[\"get_config\"]\n"
                            "[\"do_check\",\"registry\"]\n"
                            "[\"do_fix\",\"registry\"]\n"
                            "[\"do_check\",\"registry\"]\n"
                            "[\"do_check\",0]\n"
                            "[\"do_install\",\"iehomepage\"]\n"
                            "[\"do_check\",\"nosuchrow\"]\n"
                            "[\"do_check\",99]\n";
  const ShellRun run = RunShell(BuiltShell(), {"--machine", image}, input);
  ASSERT_EQ(run.status, 0) << run.errors;
  std::vector<std::string> answers;  // result lines only, without the page events of get_config
  for (const std::string& line : run.lines)
    if (line.starts_with("{\"result\"")) answers.push_back(line);
  const std::vector<std::string> expected = {
      R"({"result":null,"kind":"VT_EMPTY"})",
      R"({"result":null,"kind":"VT_EMPTY"})",
      Result(Escaped(R"({ "type" : "registry", "result" : false})")),
      Result(Escaped(R"({ "type" : "registry", "result" : true})")),
      Result(Escaped(R"({ "type" : "registry", "result" : true})")),
      Result(Escaped(R"({ "index" : 0, "result" : 3})")),
      Result(Escaped(R"({ "type" : "iehomepage", "result" : true})")),
      Result(Escaped(R"({ "type" : "nosuchrow", "result" : false})")),
      R"({"result":null,"kind":"VT_EMPTY"})",
  };
  EXPECT_EQ(answers, expected) << run.errors;

  // What the repair wrote, as kestrilon-machine shows it (the 64-bit view, as the 64-bit reg.exe).
  const std::filesystem::path machineTool = BuiltShell().parent_path() / "kestrilon-machine";
  const ShellRun query = RunShell(machineTool, {"--machine", image, "reg", "query", "HKCU\\Software\\KestrilonDemoBank\\Browser"}, "");
  ASSERT_EQ(query.status, 0) << query.errors;
  EXPECT_TRUE(HasLine(query, "    SecureProtocolsMarker    REG_BINARY    01000000"));
  const ShellRun bit64 = RunShell(machineTool, {"--machine", image, "reg", "query",
      "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "/v", "EnableHttp1_1"}, "");
  ASSERT_EQ(bit64.status, 0) << bit64.errors;
  EXPECT_TRUE(HasLine(bit64, "    EnableHttp1_1    REG_DWORD    0x1"));
  const ShellRun bank = RunShell(machineTool, {"--machine", image, "reg", "query", "HKCU\\Software\\KestrilonDemoBank", "/v", "Bank"}, "");
  EXPECT_TRUE(HasLine(bank, "    Bank    REG_SZ    Kestrilon演示银行"));
}

// The zone, trusted-site, compatibility and CFCA rows: answered for real, repaired into the image, the root
// certificate asked for through the host's question.
TEST(ChecksThroughShell, ZoneTrustCompatibilityAndCfcaRowsAreRepairedIntoTheImage) {
  HttpTestServer server;
  server.Route("/config.xml", [&](const auto&, auto& response) { response.body = DemoDocument(server.Url("/")); });
  ASSERT_TRUE(server.Start());
  TempDir temp;
  const std::string image = (temp / "image").string();
  const std::filesystem::path machineTool = BuiltShell().parent_path() / "kestrilon-machine";
  auto machine = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--machine", image});
    const ShellRun run = RunShell(machineTool, args, "");
    EXPECT_EQ(run.status, 0) << run.errors;
    return run;
  };
  machine({"init"});
  machine({"zone", "level", "3", "5"});  // the Internet zone at high, away from its recommended level
  auto answersOf = [](const ShellRun& run) {
    std::vector<std::string> answers;  // results and questions, without the page events of get_config
    for (const std::string& line : run.lines)
      if (line.starts_with("{\"result\"") || line.starts_with("{\"ask\"")) answers.push_back(line);
    return answers;
  };
  auto row = [](const std::string& type, bool passes) {
    return Result(Escaped(R"({ "type" : ")" + type + R"(", "result" : )" + (passes ? "true" : "false") + "}"));
  };
  const std::string empty = R"({"result":null,"kind":"VT_EMPTY"})";

  const ShellRun declined = RunShell(BuiltShell(), {"--machine", image, "--answer", "no"},
                                     "[\"save_settings\",\"ConfigUrl\",\"" + server.Url("/config.xml") + "\"]\n"
                                     "[\"get_config\"]\n[\"do_check\",\"level\"]\n[\"do_check\",\"trust\"]\n"
                                     "[\"do_check\",\"compatibility\"]\n[\"do_check\",\"cfca\"]\n"
                                     "[\"do_fix\",\"level\"]\n[\"do_check\",\"level\"]\n[\"do_fix\",\"cfca\"]\n");
  ASSERT_EQ(declined.status, 0) << declined.errors;
  std::vector<std::string> answers = answersOf(declined);
  ASSERT_EQ(answers.size(), 10u) << ::testing::PrintToString(declined.lines);
  const std::vector<std::string> expected = {empty, empty, row("level", false), row("trust", true),
                                             row("compatibility", true), row("cfca", false), row("level", true),
                                             row("level", true)};
  EXPECT_EQ(std::vector<std::string>(answers.begin(), answers.begin() + 8), expected);
  EXPECT_NE(answers[8].find("CFCA Root CA"), std::string::npos) << answers[8];
  EXPECT_NE(answers[8].find(R"("answer":7)"), std::string::npos) << answers[8];
  EXPECT_EQ(answers[9], row("cfca", false));
  EXPECT_EQ(machine({"cert", "list", "CA"}).lines.size(), 0u);  // nothing installed without the root

  const ShellRun accepted = RunShell(BuiltShell(), {"--machine", image, "--answer", "yes"},
                                     "[\"get_config\"]\n[\"do_fix\",\"cfca\"]\n[\"do_check\",\"cfca\"]\n"
                                     "[\"do_check\",\"trust\"]\n");
  ASSERT_EQ(accepted.status, 0) << accepted.errors;
  answers = answersOf(accepted);
  ASSERT_EQ(answers.size(), 5u) << ::testing::PrintToString(accepted.lines);
  EXPECT_NE(answers[1].find(R"("answer":6)"), std::string::npos) << answers[1];
  EXPECT_EQ(answers[2], row("cfca", true));
  EXPECT_EQ(answers[3], row("cfca", true));
  EXPECT_EQ(answers[4], row("trust", true));

  const ShellRun roots = machine({"cert", "list", "ROOT"});
  ASSERT_EQ(roots.lines.size(), 1u);
  EXPECT_TRUE(roots.lines[0].starts_with("C=CN, O=CFCA Root CA | C=CN, O=CFCA Root CA | 39446898 | ")) << roots.lines[0];
  EXPECT_EQ(machine({"cert", "list", "CA"}).lines.size(), 4u);
  EXPECT_EQ(machine({"zone", "map", "https://corp.kestrilon-bank.example/login"}).lines,
            std::vector<std::string>{"2"});
  EXPECT_EQ(machine({"zone", "compat"}).lines, std::vector<std::string>{"kestrilon-bank.example"});
}

}  // namespace
}  // namespace Kestrilon::Testing
