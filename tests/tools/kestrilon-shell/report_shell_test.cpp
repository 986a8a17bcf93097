// kestrilon-shell --report on the demo bank: the failing rows with what was found against what is wanted,
// the repair that turns them green, and the report that cannot be made without a configuration; the
// repair journal (--journal, --undo) that takes the repairs back.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <tuple>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/text/text.h"
#include "shell_runner.h"
#include "support/hosts_image.h"
#include "support/systems.h"
#include "support/temp_dir.h"

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

#ifdef _WIN32
TEST(ReportOnTheDemoBank, BeforeAnyRepairListsEveryFailingRowWithWhatWasFound) {
  KESTRILON_SKIP_ON_WINDOWS("the demo bank's server is a Linux program and the rows' expectations are the "
                            "image's (its profile, network and names): kestrilon_shell_windows_end_to_end "
                            "checks, repairs and undoes the demo bank under Wine");
}
#else
// Every report a test reads is checked against the schema the program ships, with Debian's JSON-schema
// validator.
void ExpectValidReport(const fs::path& report) {
  const char* sourceDir = std::getenv("KESTRILON_SOURCE_DIR");
  ASSERT_NE(sourceDir, nullptr);
  const fs::path source = sourceDir;
  const ShellRun run = RunShell("/usr/bin/python3", {(source / "tests/support/validate_report.py").string(),
                                                     (source / "src/app/support-report.schema.json").string(),
                                                     report.string()}, "");
  EXPECT_EQ(run.status, 0) << "the report does not follow its schema:\n" << run.errors;
}

// The demo bank on a fresh image whose hosts file (the test's own) redirects one of the bank's names;
// the network counts as connected whatever this machine's interfaces are.
class ReportOnTheDemoBank : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* sourceDir = std::getenv("KESTRILON_SOURCE_DIR");
    ASSERT_NE(sourceDir, nullptr);
    source_ = sourceDir;
    image_.WriteHosts("127.0.0.1 localhost\n10.9.8.7 www.kestrilon-bank.example  # a phishing redirect\n");
    Platform::RegistryKey network;
    ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_LOCAL_MACHINE, u"SYSTEM\\KestrilonImage\\Network",
                                            Platform::KEY_ALL_ACCESS, network),
              0);
    network.SetDword(u"Connected", 1);
    const std::string urlFile = (dir_ / "url").string();
    ASSERT_TRUE(Platform::ChildProcess::Start(
        {"/usr/bin/python3", source_ + "/examples/demo-bank/serve.py", "--url-file", urlFile}, {}, &bank_));
    for (int i = 0; i < 100 && url_.empty(); ++i) {
      std::ifstream(urlFile) >> url_;
      if (url_.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(url_.empty()) << "the demo bank did not start";
    SetConfigUrl(url_);
    // A fresh machine downloads its installers: none may be cached beside the program from an earlier run.
    for (const char* cached : {"safe-input.sh", "antiphishing.sh"}) fs::remove(Bin() / "Download" / cached);
  }

  void TearDown() override {
    if (bank_.Id() > 0) {
      ::kill(bank_.Id(), SIGTERM);
      bank_.WaitForExit();
    }
    // The control's guard service outlives the shell that started it.
    Platform::ServiceHandle guard;
    Platform::ServiceStatus status;
    if (Platform::ServiceHandle::Open(u"KestrilonDemoGuard", guard) == 0 && guard.QueryStatus(status) == 0 &&
        status.processId)
      guard.Control(Platform::SERVICE_CONTROL_STOP, status);
  }

  static fs::path Bin() { return BuiltShell().parent_path(); }

  ShellRun Report(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--machine", image_.Machine().Root().string(), "--report"});
    return RunShell(BuiltShell(), arguments, "",
                    {"PATH=" + Bin().string() + ":" + std::getenv("PATH"),
                     "KESTRILON_SYSFS_ROOT=" + (dir_ / "no-sysfs").string()});
  }

  ShellRun Shell(std::vector<std::string> arguments, const std::string& input = "",
                 std::vector<std::string> environment = {}) {
    arguments.insert(arguments.begin(), {"--machine", image_.Machine().Root().string()});
    environment.push_back("PATH=" + Bin().string() + ":" + std::getenv("PATH"));
    environment.push_back("KESTRILON_SYSFS_ROOT=" + (dir_ / "no-sysfs").string());
    return RunShell(BuiltShell(), arguments, input, environment);
  }

  // What the repairs may change, as support compares two machines: reg export of HKLM and HKCU, the hosts
  // file, the certificate stores, the zones' levels and the compatibility list.
  std::map<std::string, std::string> MachineState() {
    std::map<std::string, std::string> state;
    const std::string root = image_.Machine().Root().string();
    for (const char* hive : {"HKLM", "HKCU"}) {
      const fs::path file = dir_ / (std::string(hive) + ".reg");
      const ShellRun run = RunShell(Bin() / "kestrilon-machine", {"--machine", root, "reg", "export", hive, file.string(), "/y"}, "");
      EXPECT_EQ(run.status, 0) << run.errors;
      state[hive] = ReadFileText(file);
    }
    for (const std::vector<std::string>& query : std::vector<std::vector<std::string>>{
             {"cert", "list", "ROOT"}, {"cert", "list", "CA"}, {"zone", "levels"}, {"zone", "compat"}}) {
      std::vector<std::string> arguments = {"--machine", root};
      arguments.insert(arguments.end(), query.begin(), query.end());
      const ShellRun run = RunShell(Bin() / "kestrilon-machine", arguments, "");
      std::string text;
      for (const std::string& line : run.lines) text += line + "\n";
      state[query[0] + " " + query.back()] = text;
    }
    state["hosts"] = image_.ReadHosts();
    return state;
  }

  static std::vector<std::string> FailingRows(const json& report) {
    std::vector<std::string> rows;
    for (const json& row : report["rows"])
      if (row["passed"] != true) rows.push_back(row["type"]);
    return rows;
  }

  static json ReadJson(const fs::path& file) {
    ExpectValidReport(file);
    std::ifstream in(file);
    return json::parse(in, nullptr, false);
  }

  static const json& Row(const json& report, const std::string& type) {
    for (const json& row : report["rows"])
      if (row["type"] == type) return row;
    static const json none;
    ADD_FAILURE() << "no row " << type;
    return none;
  }

  std::string source_;
  HostsImage image_;
  TempDir dir_;
  Platform::ChildProcess bank_;
  std::string url_;
};

TEST_F(ReportOnTheDemoBank, BeforeAnyRepairListsEveryFailingRowWithWhatWasFound) {
  const fs::path file = dir_ / "report.json";
  const std::map<std::string, std::string> before = MachineState();
  const ShellRun run = Report({"--json", file.string()});
  EXPECT_EQ(run.status, 1) << run.errors;
  // A report without --fix changes nothing, not even the rows the page's check repairs as it checks.
  EXPECT_EQ(MachineState(), before);
  EXPECT_EQ(Shell({"--journal"}).lines, std::vector<std::string>{});
  const json report = ReadJson(file);
  ASSERT_FALSE(report.is_discarded()) << run.errors;
  EXPECT_EQ(report["schema"], "kestrilon-support-report");
  EXPECT_EQ(report["version"], 1);
  EXPECT_EQ(report["passed"], false);
  EXPECT_EQ(report["verdict"], "对不起，您的电脑不符合安全要求，请修复");

  // The page's rows, in its order, with its names and the commands it sends.
  const std::vector<std::string> types = {"registry", "host", "cfca", "level", "iehomepage", "compatibility",
                                          "trust", "cache", "connection", "url", "dns"};
  ASSERT_EQ(report["rows"].size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(report["rows"][i]["type"], types[i]);
    EXPECT_EQ(report["rows"][i]["command"], json::array({"do_check", types[i]}));
  }
  // The rows' names and status texts are the page's own (its check_info list).
  std::ifstream script(source_ + "/src/page/js/kestrilon.js");
  const std::string js((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
  const std::regex pageRow(R"re(\{ type: "(\w+)", name: "([^"]+)", status: \w+, status0: ("[^"]*"|NBSP), status1: ("[^"]*"|NBSP))re");
  size_t pageRows = 0;
  for (auto match = std::sregex_iterator(js.begin(), js.end(), pageRow); match != std::sregex_iterator(); ++match) {
    ++pageRows;
    const json& row = Row(report, (*match)[1]);
    EXPECT_EQ(row["name"], (*match)[2].str());
    const std::string status = row["passed"] == true ? (*match)[3].str() : (*match)[4].str();
    EXPECT_EQ(status == "NBSP" ? "\u00a0" : status.substr(1, status.size() - 2), row["status"].get<std::string>());
  }
  EXPECT_EQ(pageRows, types.size());
  EXPECT_EQ(Row(report, "registry")["name"], "注册表");
  EXPECT_EQ(Row(report, "registry")["answer"], R"({ "type" : "registry", "result" : false})");

  // Every failing row says what failed; a passing one lists nothing.
  for (const json& row : report["rows"]) {
    if (row["passed"] == true) EXPECT_TRUE(row["failures"].empty()) << row.dump();
    else EXPECT_FALSE(row["failures"].empty()) << row.dump();
  }
  EXPECT_EQ(Row(report, "registry")["status"], "异常");
  bool sawTabProcGrowth = false;
  for (const json& failure : Row(report, "registry")["failures"]) {
    if (failure["entry"] != "HKCU\\Software\\Microsoft\\Internet Explorer\\Main" ||
        failure["wanted"] != "reg_dword 0")
      continue;
    sawTabProcGrowth = true;
    EXPECT_EQ(failure["result"], -2);
    EXPECT_EQ(failure["found"], "the key is missing");  // a fresh image has no such key
  }
  EXPECT_TRUE(sawTabProcGrowth) << Row(report, "registry").dump(2);

  const json& host = Row(report, "host");
  ASSERT_EQ(host["failures"].size(), 1u) << host.dump(2);
  EXPECT_EQ(host["failures"][0]["entry"], "www.kestrilon-bank.example");
  EXPECT_EQ(host["failures"][0]["found"], "10.9.8.7 www.kestrilon-bank.example  # a phishing redirect");

  // The trusted sites and the compatibility list are judged as they are: a fresh image has neither.
  const json& trust = Row(report, "trust");
  EXPECT_EQ(trust["passed"], false);
  EXPECT_EQ(trust["status"], "未加入");
  ASSERT_FALSE(trust["failures"].empty());
  EXPECT_EQ(trust["failures"][0]["found"], "zone 3 (Internet)");
  EXPECT_EQ(trust["failures"][0]["wanted"], "zone 2 (Trusted sites)");
  EXPECT_EQ(trust["failures"][0]["found_zh"], "区域 3（Internet）");
  EXPECT_EQ(Row(report, "compatibility")["failures"][0]["found"], "not on the Compatibility View list");

  const json& cfca = Row(report, "cfca");
  ASSERT_EQ(cfca["failures"].size(), 1u);
  EXPECT_NE(cfca["failures"][0]["found"].get<std::string>().find("missing from ROOT: "), std::string::npos);
  EXPECT_NE(cfca["failures"][0]["found"].get<std::string>().find("CFCA Root CA"), std::string::npos);

  // The items: their detection status and which detect entry failed.
  ASSERT_EQ(report["items"].size(), 4u);
  const json& safe = report["items"][0];
  EXPECT_EQ(safe["name"], "网银密码安全控件");
  EXPECT_EQ(safe["command"], json::array({"do_check", 0}));
  EXPECT_EQ(safe["status"], 3);
  EXPECT_EQ(safe["status_text"], "未安装");
  bool sawService = false;
  for (const json& failure : safe["failures"])
    if (failure["entry"] == "service: KestrilonDemoGuard") {
      sawService = true;
      EXPECT_EQ(failure["found"], "not installed");
      EXPECT_EQ(failure["wanted"], "running");
    }
  EXPECT_TRUE(sawService) << safe.dump(2);
  // No key is plugged in: the drivers do not count, as on the page.
  EXPECT_EQ(report["items"][2]["counted"], false);

  const json& machine = report["machine"];
  EXPECT_EQ(machine["windows"], "Windows 10");
  EXPECT_NE(machine["windows_version"].get<std::string>().find("(build 19045) 64位"), std::string::npos) << machine.dump();
  EXPECT_EQ(machine["edition"], "Professional");
  EXPECT_EQ(machine["bits"], 64);
  EXPECT_FALSE(machine["browser"].get<std::string>().empty());
  EXPECT_TRUE(std::regex_match(machine["program_version"].get<std::string>(), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
  EXPECT_EQ(machine["configuration"]["url"], url_);
  EXPECT_EQ(machine["configuration"]["source"], "server");
  ASSERT_EQ(machine["keys"].size(), 2u);
  EXPECT_EQ(machine["keys"][0]["keyid"], "0x096E0713");
  EXPECT_EQ(machine["keys"][0]["present"], false);
  EXPECT_TRUE(report["repairs"].empty());
}

TEST_F(ReportOnTheDemoBank, WithFixTheRowsTurnGreenAndTheHtmlStandsAlone) {
  const fs::path jsonFile = dir_ / "report.json";
  const fs::path html = dir_ / "report.html";
  const ShellRun run = Report({"--fix", "--answer", "yes", "--json", jsonFile.string(), "--html", html.string()});
  EXPECT_EQ(run.status, 0) << run.errors;
  const auto report = ReadJson(jsonFile);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["passed"], true);
  EXPECT_EQ(report["fixed"], true);
  for (const auto& row : report["rows"]) EXPECT_EQ(row["passed"], true) << row.dump(2);
  EXPECT_EQ(report["items"][0]["status"], 0) << report["items"][0].dump(2);
  EXPECT_EQ(report["items"][1]["status"], 0) << report["items"][1].dump(2);
  // The repairs in the page's order: the rows first, then the controls.
  std::vector<std::string> repaired;
  for (const auto& repair : report["repairs"]) {
    repaired.push_back(repair["row"]);
    EXPECT_EQ(repair["passed"], true) << repair.dump(2);
  }
  EXPECT_EQ(repaired, (std::vector<std::string>{"注册表", "HOST文件", "CFCA根证书", "兼容性站点加入", "网银可信站点",
                                                "网银密码安全控件", "网银防钓鱼控件"}));
  EXPECT_EQ(report["repairs"][0]["repair"]["command"], json::array({"do_fix", "registry"}));
  EXPECT_EQ(image_.ReadHosts(), "127.0.0.1 localhost\n");

  // Each repaired row keeps what was found before the repair beside what its entry shows now.
  const json& host = Row(report, "host");
  ASSERT_TRUE(host.contains("before")) << host.dump(2);
  EXPECT_EQ(host["before"]["passed"], false);
  EXPECT_EQ(host["before"]["status"], "异常");
  ASSERT_EQ(host["before"]["failures"].size(), 1u);
  const json& redirect = host["before"]["failures"][0];
  EXPECT_EQ(redirect["found"], "10.9.8.7 www.kestrilon-bank.example  # a phishing redirect");
  EXPECT_EQ(redirect["now"]["result"], 2);
  EXPECT_EQ(redirect["now"]["found"], "no line redirects it");
  EXPECT_EQ(Row(report, "trust")["before"]["failures"][0]["now"]["found"], "zone 2 (Trusted sites)");
  bool sawRegistryNow = false;
  for (const json& entry : Row(report, "registry")["before"]["failures"]) {
    if (entry["entry"] != "HKCU\\Software\\Microsoft\\Internet Explorer\\Main" || entry["wanted"] != "reg_dword 0") continue;
    sawRegistryNow = true;
    EXPECT_EQ(entry["found"], "the key is missing");
    EXPECT_EQ(entry["now"]["found"], "REG_DWORD 0x0");
  }
  EXPECT_TRUE(sawRegistryNow) << Row(report, "registry").dump(2);
  EXPECT_FALSE(Row(report, "level").contains("before")) << "a row that passed is not repaired";
  EXPECT_EQ(report["items"][0]["before"]["status"], 3);
  EXPECT_EQ(report["items"][0]["before"]["status_text"], "未安装");

  std::ifstream in(html);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("您的电脑已达到安全要求，可放心登录网银"), std::string::npos);
  EXPECT_NE(page.find("HOST文件"), std::string::npos);
  // What was found and wanted is said in Chinese, before and after the repair.
  for (const char* chinese : {"修复前", "注册表项不存在", "没有重定向该名称的行", "区域 3（Internet）", "区域 2（受信任的站点）"})
    EXPECT_NE(page.find(chinese), std::string::npos) << chinese;
  for (const char* english : {"the key is missing", "no line redirects it", "Trusted sites"})
    EXPECT_EQ(page.find(english), std::string::npos) << english;
  // The groups with the window's counts: the system's and the browser's versions are lines of theirs.
  for (const char* group : {"操作系统检测<span class=\"gcount\">（4项）", "网络检测<span class=\"gcount\">（3项）",
                            "浏览器检测<span class=\"gcount\">（6项）", "控件与驱动检测<span class=\"gcount\">（2项）"})
    EXPECT_NE(page.find(group), std::string::npos) << group;
  EXPECT_NE(page.find("修复记录"), std::string::npos) << "the repair journal's records";
  // One file: nothing loaded from elsewhere.
  for (const char* outside : {"src=", "href=", "@import", "url("}) EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

// The help pane's "生成检测报告": the command writes the report into the user's own documents folder (the
// XDG one, not the machine image's), hands its address to the image's browser (here a script that notes
// it) and says where it is.
TEST_F(ReportOnTheDemoBank, MakeReportWritesIntoTheDocumentsFolderAndOpensIt) {
  TempDir records("kestrilon-report-browser");
  ::chmod(records.Path().c_str(), 0777);  // the signed-in user writes its note here
  const fs::path browser = records / "browser.sh";
  const fs::path opened = records / "opened";
  WriteFileText(browser, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
  ::chmod(browser.c_str(), 0755);
  const fs::path home = dir_ / "home";
  fs::create_directories(home / ".config");
  WriteFileText(home / ".config" / "user-dirs.dirs", "# the desktop's user folders\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  std::vector<std::string> environment = {"BROWSER=" + browser.string(), "HOME=" + home.string(),
                                          "XDG_CONFIG_HOME=" + (home / ".config").string()};
  // The browser runs as the signed-in user, never as root: run as root, the shell stands in for an
  // ordinary user who elevated, who must reach the image's browser.
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    environment.push_back("SUDO_UID=" + std::to_string(nobody->pw_uid));
    for (fs::path p = image_.Machine().Root(); p != p.root_path() && p != fs::temp_directory_path(); p = p.parent_path())
      ::chmod(p.c_str(), 0755);
  }
  const ShellRun run = RunShell(BuiltShell(), {"--machine", image_.Machine().Root().string()},
                                "[\"get_config\"]\n[\"make_report\"]\n", environment);
  ASSERT_EQ(run.status, 0) << run.errors;
  const json result = json::parse(run.lines.back(), nullptr, false);
  ASSERT_EQ(result["kind"], "VT_BSTR") << run.lines.back();
  const std::string path = result["result"];
  EXPECT_TRUE(path.starts_with((home / "文档" / "Kestrilon检测报告-").string()) && path.ends_with(".html")) << path;
  // The window says where the report is.
  const json message = json::parse(run.lines[run.lines.size() - 2], nullptr, false);
  EXPECT_EQ(message["message"]["content"], "检测报告已保存到：\n" + path) << run.lines[run.lines.size() - 2];
  const fs::path file = Platform::PathFromUtf8(path);
  const std::string page = ReadFileText(file);
  EXPECT_NE(page.find("对不起，您的电脑不符合安全要求，请修复"), std::string::npos);
  EXPECT_NE(page.find("10.9.8.7 www.kestrilon-bank.example"), std::string::npos);
  for (int i = 0; i < 100 && !fs::exists(opened); ++i) std::this_thread::sleep_for(50ms);
  // The address is the file's, percent-encoded.
  const std::string address = ReadFileText(opened);
  std::string decoded;
  for (size_t i = 0; i < address.size(); ++i) {
    if (address[i] == '%' && i + 2 < address.size()) {
      decoded += static_cast<char>(std::stoi(address.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += address[i];
    }
  }
  EXPECT_EQ(decoded, "file://" + file.string()) << address;
}

// The demo bank's "一键修复" undone by --undo 1: the machine is as it was, byte for byte, and checks as
// it did. The installers are not undone (their own uninstallers are): a first repair and undo leaves the
// demo's software installed, and the comparison starts from there.
TEST_F(ReportOnTheDemoBank, UndoingTheRepairReturnsTheMachineByteForByte) {
  // Policies whose repair deletes a value, and an Internet zone below its recommended level, to repair too.
  const std::string root = image_.Machine().Root().string();
  const std::string machine = (Bin() / "kestrilon-machine").string();
  for (const std::vector<std::string>& change : std::vector<std::vector<std::string>>{
           {"reg", "add", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", "/v", "Disableregistrytools", "/t", "REG_DWORD", "/d", "1", "/f"},
           {"reg", "add", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", "/v", "DisableTaskMgr", "/t", "REG_DWORD", "/d", "0", "/f"},
           {"reg", "add", "HKCU\\SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel", "/v", "Homepage", "/t", "REG_DWORD", "/d", "1", "/f"},
           {"zone", "level", "3", "1"}}) {
    std::vector<std::string> arguments = {"--machine", root};
    arguments.insert(arguments.end(), change.begin(), change.end());
    ASSERT_EQ(RunShell(machine, arguments, "").status, 0) << change[2];
  }
  ASSERT_EQ(Report({"--fix", "--answer", "yes", "--json", (dir_ / "setup.json").string()}).status, 0);
  ShellRun undo = Shell({"--undo", "1"});
  ASSERT_EQ(undo.status, 0) << undo.errors;
  EXPECT_NE(undo.errors.find("not undone: the installer"), std::string::npos) << undo.errors;
  EXPECT_EQ(Shell({"--journal"}).lines, std::vector<std::string>{});

  const std::map<std::string, std::string> before = MachineState();
  ASSERT_EQ(Report({"--json", (dir_ / "first.json").string()}).status, 1);
  const std::vector<std::string> failing = FailingRows(ReadJson(dir_ / "first.json"));
  for (const char* row : {"registry", "host", "cfca", "level", "iehomepage"})
    EXPECT_NE(std::find(failing.begin(), failing.end(), row), failing.end()) << row;

  ASSERT_EQ(Report({"--fix", "--answer", "yes", "--json", (dir_ / "fixed.json").string()}).status, 0);
  // The report lists the journal; so does --journal, a record per step with its page row and changes.
  const json fixed = ReadJson(dir_ / "fixed.json");
  std::vector<std::string> journalRows;
  for (const json& record : fixed["journal"]) {
    journalRows.push_back(record["row"]);
    EXPECT_EQ(record["complete"], true);
    EXPECT_FALSE(record["changes"].empty()) << record.dump();
  }
  for (const char* row : {"注册表", "HOST文件", "CFCA根证书"})
    EXPECT_NE(std::find(journalRows.begin(), journalRows.end(), row), journalRows.end()) << row;
  const ShellRun listing = Shell({"--journal"});
  ASSERT_EQ(listing.status, 0);
  std::string text;
  for (const std::string& line : listing.lines) text += line + "\n";
  EXPECT_NE(text.find("HOST文件\n    the hosts file: line 2 \"10.9.8.7 www.kestrilon-bank.example  # a phishing redirect\" removed\n"),
            std::string::npos) << text;
  // The value a repair wrote, not only its kind.
  EXPECT_NE(text.find("HKEY_CURRENT_USER\\Software\\KestrilonDemoBank value \"Bank\": absent -> REG_SZ Kestrilon演示银行\n"),
            std::string::npos) << text;
  EXPECT_NE(MachineState(), before);

  undo = Shell({"--undo", "1"});
  ASSERT_EQ(undo.status, 0) << undo.errors;
  const std::map<std::string, std::string> after = MachineState();
  for (const auto& [what, state] : before) EXPECT_EQ(after.at(what), state) << what;
  ASSERT_EQ(Report({"--json", (dir_ / "second.json").string()}).status, 1);
  EXPECT_EQ(FailingRows(ReadJson(dir_ / "second.json")), failing);
}

// A value written by a repair and changed since is named and nothing is undone; --force restores anyway.
// An undo of a later record leaves the earlier ones.
TEST_F(ReportOnTheDemoBank, UndoRefusesAValueChangedSinceUnlessForced) {
  ASSERT_EQ(Shell({}, "[\"get_config\"]\n[\"do_check\",\"host\"]\n[\"do_fix\",\"host\"]\n"
                      "[\"do_check\",\"registry\"]\n[\"do_fix\",\"registry\"]\n").status, 0);
  ASSERT_EQ(Shell({"--journal"}).lines.front().find("1  "), 0u);
  const std::string machine = (Bin() / "kestrilon-machine").string();
  ASSERT_EQ(RunShell(machine, {"--machine", image_.Machine().Root().string(), "reg", "add", "HKCU\\Software\\KestrilonDemoBank",
                               "/v", "Bank", "/t", "REG_SZ", "/d", "another bank", "/f"}, "").status, 0);
  const std::map<std::string, std::string> changed = MachineState();

  for (const char* number : {"1", "2"}) {
    const ShellRun refused = Shell({"--undo", number});
    EXPECT_EQ(refused.status, 1) << refused.errors;
    EXPECT_NE(refused.errors.find("changed since the repair: HKEY_CURRENT_USER\\Software\\KestrilonDemoBank value \"Bank\""),
              std::string::npos) << refused.errors;
    EXPECT_EQ(MachineState(), changed);
  }
  EXPECT_EQ(Shell({"--undo", "3"}).status, 2);  // no such record
  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
           {"--undo", "0"}, {"--undo", "two"}, {"--force"}, {"--journal", "--undo", "1"}})
    EXPECT_EQ(Shell(wrong).status, 2) << wrong[0];
  EXPECT_EQ(MachineState(), changed);

  const ShellRun forced = Shell({"--undo", "2", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.errors;
  Platform::RegistryKey bank;
  EXPECT_EQ(Platform::RegistryKey::Open(Platform::HKEY_CURRENT_USER, u"Software\\KestrilonDemoBank", Platform::KEY_READ, bank),
            Platform::ERROR_FILE_NOT_FOUND);
  // The hosts repair (record 1) stays, and stays undoable.
  EXPECT_EQ(image_.ReadHosts(), "127.0.0.1 localhost\n");
  ASSERT_EQ(Shell({"--journal"}).lines.size(), 2u);
  EXPECT_EQ(Shell({"--undo", "1"}).status, 0);
  EXPECT_EQ(image_.ReadHosts(), "127.0.0.1 localhost\n10.9.8.7 www.kestrilon-bank.example  # a phishing redirect\n");
}

// A repair killed before its change and one killed after it both undo to the machine as it was (the
// second only with --force, since nothing says the value found is the one the repair wrote). A crash at
// a chosen point cannot be timed from outside: the shell runs under the debugger, which stops it where
// the journal writes a change down and kills it there. The journal writes each change twice: its target's
// state before, then (once the change is made) the state it left.
TEST_F(ReportOnTheDemoBank, ARepairKilledBeforeOrAfterItsChangeUndoesCleanly) {
  const fs::path input = dir_ / "commands";
  std::ofstream(input) << "[\"get_config\"]\n[\"do_check\",\"registry\"]\n[\"do_fix\",\"registry\"]\n";
  const std::map<std::string, std::string> before = MachineState();
  // "noted": killed once the first write is done, before the change; "changed": killed as the second
  // write begins, the change made and what it left not written down.
  for (const auto& [killedAt, stops, finishWrite] : {std::tuple{"noted", 1, true}, std::tuple{"changed", 2, false}}) {
    SCOPED_TRACE(killedAt);
    std::vector<std::string> debugger = {"-batch", "-nx", "-ex", "break Kestrilon::Platform::SetJournalText", "-ex",
                                         "run --machine " + image_.Machine().Root().string() + " < " + input.string()};
    for (int stop = 1; stop < stops; ++stop) debugger.insert(debugger.end(), {"-ex", "continue"});
    if (finishWrite) debugger.insert(debugger.end(), {"-ex", "finish"});
    debugger.insert(debugger.end(), {"-ex", "kill", BuiltShell().string()});
    const ShellRun debugged = RunShell(
        "/usr/bin/gdb", debugger, "",
        {"PATH=" + Bin().string() + ":" + std::getenv("PATH"), "KESTRILON_SYSFS_ROOT=" + (dir_ / "no-sysfs").string()});
    int stopped = 0;
    for (const std::string& output : debugged.lines) stopped += output.rfind("Breakpoint 1,", 0) == 0;
    ASSERT_EQ(stopped, stops) << "the repair did not stop where the journal writes:\n" << debugged.errors;

    // The record of the first registry value, never marked complete.
    const ShellRun listing = Shell({"--journal"});
    ASSERT_EQ(listing.lines.size(), 2u);
    EXPECT_NE(listing.lines[0].find("(interrupted)"), std::string::npos) << listing.lines[0];
    EXPECT_NE(listing.lines[1].find("TabProcGrowth\": absent -> (interrupted)"), std::string::npos) << listing.lines[1];
    Platform::RegistryKey main;
    const bool written = Platform::RegistryKey::Open(Platform::HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Explorer\\Main",
                                                     Platform::KEY_READ, main) == Platform::ERROR_SUCCESS;
    EXPECT_EQ(written, std::string(killedAt) == "changed");

    // Killed after its change, the record cannot say the value is the repair's: only --force undoes it.
    if (std::string(killedAt) == "changed") {
      const ShellRun refused = Shell({"--undo", "1"});
      EXPECT_EQ(refused.status, 1) << refused.errors;
      EXPECT_NE(refused.errors.find("the repair ended before it wrote down what it left: HKEY_CURRENT_USER\\Software\\"
                                    "Microsoft\\Internet Explorer\\Main value \"TabProcGrowth\""),
                std::string::npos) << refused.errors;
      EXPECT_TRUE(written);
    }
    const ShellRun undo = Shell(std::string(killedAt) == "changed" ? std::vector<std::string>{"--undo", "1", "--force"}
                                                                   : std::vector<std::string>{"--undo", "1"});
    EXPECT_EQ(undo.status, 0) << undo.errors;
    EXPECT_EQ(MachineState(), before);
  }
}

// A hosts repair the system refuses (here: the file is immutable, which holds for root too) says why in
// the report's repair, in its HTML, and in the answer the page logs; it leaves nothing in the journal.
TEST_F(ReportOnTheDemoBank, AHostsRepairThatCannotWriteSaysWhyInTheReport) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a file immutable needs root";
  const int fd = ::open(image_.HostsFile().c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  const bool immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  const ShellRun run = immutable ? Report({"--fix", "--json", (dir_ / "r.json").string(), "--html", (dir_ / "r.html").string()})
                                 : ShellRun{};
  if (immutable) {
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  if (fd >= 0) ::close(fd);
  if (!immutable) GTEST_SKIP() << "this file system keeps no immutable flag";
  EXPECT_EQ(run.status, 1) << run.errors;
  const json report = ReadJson(dir_ / "r.json");
  bool sawHosts = false;
  for (const json& repair : report["repairs"]) {
    if (repair["row"] != "HOST文件") continue;
    sawHosts = true;
    EXPECT_EQ(repair["reason"], "HOST文件是只读文件") << repair.dump(2);
    EXPECT_NE(repair["repair"]["answer"].get<std::string>().find("\"message\" : \"HOST文件是只读文件\""), std::string::npos);
  }
  EXPECT_TRUE(sawHosts);
  for (const json& record : report["journal"]) EXPECT_NE(record["row"], "HOST文件") << "the failed repair left a record";
  EXPECT_NE(ReadFileText(dir_ / "r.html").find("失败：HOST文件是只读文件"), std::string::npos);
}

// A record that fails the journal's schema (here a field of the wrong JSON type, written by hand into
// the image's registry) is listed as damaged by --journal, the report and make_report, which all still
// work, and never undone.
TEST_F(ReportOnTheDemoBank, ADamagedRecordIsListedAndNeverUndone) {
  const std::string machine = (Bin() / "kestrilon-machine").string();
  const std::string root = image_.Machine().Root().string();
  const std::string journal = "HKLM\\SOFTWARE\\Kestrilon\\Journal\\";
  for (const std::vector<std::string>& value : std::vector<std::vector<std::string>>{
           {"00000001", "0000", R"({"time":"2026-12-13T06:00:01Z","row":"registry","complete":true})"},
           {"00000001", "0001", R"({"kind":"registry-value","location":7,"name":"Bank","before":{"exists":false,"type":0,"data":""}})"},
           {"00000002", "0000", R"({"time":"yesterday","row":"registry","complete":true})"}})
    ASSERT_EQ(RunShell(machine, {"--machine", root, "reg", "add", journal + value[0], "/v", value[1], "/t", "REG_SZ",
                                 "/d", value[2], "/f", "/reg:32"}, "").status, 0);  // the program's own view

  const ShellRun listing = Shell({"--journal"});
  EXPECT_EQ(listing.status, 0) << listing.errors;
  EXPECT_EQ(listing.lines, (std::vector<std::string>{"1  damaged, never undone: its change 1: \"location\" is not a string",
                                                     "2  damaged, never undone: its header: the time is not a UTC time"}));
  const ShellRun undo = Shell({"--undo", "1", "--force"});
  EXPECT_EQ(undo.status, 1) << undo.errors;
  EXPECT_NE(undo.errors.find("record 1 is damaged"), std::string::npos) << undo.errors;

  ASSERT_EQ(Report({"--json", (dir_ / "r.json").string()}).status, 1);
  const json report = ReadJson(dir_ / "r.json");
  ASSERT_EQ(report["journal"].size(), 2u);
  EXPECT_EQ(report["journal"][0]["damaged"], "its change 1: \"location\" is not a string");
  EXPECT_EQ(report["journal"][1], (json{{"number", 2}, {"damaged", "its header: the time is not a UTC time"}}));
  const ShellRun page = Shell({}, "[\"get_config\"]\n[\"make_report\"]\n", {"BROWSER=/bin/true"});
  ASSERT_EQ(page.status, 0) << page.errors;
  EXPECT_EQ(json::parse(page.lines.back())["kind"], "VT_BSTR") << page.lines.back();
}

#endif

TEST(ReportWithoutConfiguration, ExitsWithTwo) {
  HostsImage image;
  TempDir dir;
  // A port nothing listens on: no answer, and the image has no cached copy.
  SetConfigUrl("http://127.0.0.1:9/config.xml");
  const ShellRun run =
      RunShell(BuiltShell(), OnMachine(image.Machine().Root(), {"--report", "--json", (dir / "r.json").string()}), "");
  EXPECT_EQ(run.status, 2) << run.errors;
  std::ifstream in(dir / "r.json");
  const json report = json::parse(in, nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["made"], false);
  EXPECT_NE(report["error"].get<std::string>().find("127.0.0.1:9"), std::string::npos);
#ifndef _WIN32
  ExpectValidReport(dir / "r.json");
#endif
}

// With no bank configured at all the report says so (not that a download failed) and how to set one.
TEST(ReportWithoutConfiguration, WithNoBankConfiguredSaysSo) {
  HostsImage image;
  TempDir dir;
  SetConfigUrl("");
  const ShellRun run = RunShell(BuiltShell(), OnMachine(image.Machine().Root(), {"--report", "--json", (dir / "r.json").string()}),
                                "", {"KESTRILON_SYSTEM_CONFIG_DIR=" + (dir / "etc").string()});
  EXPECT_EQ(run.status, 2) << run.errors;
  std::ifstream in(dir / "r.json");
  const json report = json::parse(in, nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["made"], false);
  const std::string error = report["error"];
  EXPECT_TRUE(error.starts_with("no bank is configured")) << error;
  EXPECT_NE(error.find("--config-url"), std::string::npos) << error;
}

}  // namespace
}  // namespace Kestrilon::Testing
