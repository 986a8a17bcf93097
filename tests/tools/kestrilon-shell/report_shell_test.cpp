// kestrilon-shell --report on the demo bank: the failing rows with what was found against what is wanted,
// the repair that turns them green, and the report that cannot be made without a configuration.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/text/text.h"
#include "shell_runner.h"
#include "support/hosts_image.h"
#include "support/temp_dir.h"

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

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

  static json ReadJson(const fs::path& file) {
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
  const ShellRun run = Report({"--json", file.string()});
  EXPECT_EQ(run.status, 1) << run.errors;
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
  const fs::path json = dir_ / "report.json";
  const fs::path html = dir_ / "report.html";
  const ShellRun run = Report({"--fix", "--answer", "yes", "--json", json.string(), "--html", html.string()});
  EXPECT_EQ(run.status, 0) << run.errors;
  const auto report = ReadJson(json);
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
  EXPECT_EQ(repaired, (std::vector<std::string>{"注册表", "HOST文件", "CFCA根证书", "网银密码安全控件", "网银防钓鱼控件"}));
  EXPECT_EQ(report["repairs"][0]["repair"]["command"], json::array({"do_fix", "registry"}));
  EXPECT_EQ(image_.ReadHosts(), "127.0.0.1 localhost\n");

  std::ifstream in(html);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("您的电脑已达到安全要求，可放心登录网银"), std::string::npos);
  EXPECT_NE(page.find("HOST文件"), std::string::npos);
  // One file: nothing loaded from elsewhere.
  for (const char* outside : {"src=", "href=", "@import", "url("}) EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

// The help pane's "生成检测报告": the command writes the report into the documents folder and hands its
// address to the image's browser (here a script that notes it).
TEST_F(ReportOnTheDemoBank, MakeReportWritesIntoTheDocumentsFolderAndOpensIt) {
  TempDir records("kestrilon-report-browser");
  ::chmod(records.Path().c_str(), 0777);  // the signed-in user writes its note here
  const fs::path browser = records / "browser.sh";
  const fs::path opened = records / "opened";
  WriteFileText(browser, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
  ::chmod(browser.c_str(), 0755);
  std::vector<std::string> environment = {"BROWSER=" + browser.string()};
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
  EXPECT_TRUE(path.find("\\Documents\\Kestrilon检测报告-") != std::string::npos && path.ends_with(".html")) << path;
  const fs::path file = Platform::ToHostPath(Platform::ToUtf16(path));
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

TEST(ReportWithoutConfiguration, ExitsWithTwo) {
  HostsImage image;
  TempDir dir;
  // A port nothing listens on: no answer, and the image has no cached copy.
  SetConfigUrl("http://127.0.0.1:9/config.xml");
  const ShellRun run = RunShell(BuiltShell(), {"--machine", image.Machine().Root().string(), "--report", "--json",
                                               (dir / "r.json").string()}, "");
  EXPECT_EQ(run.status, 2) << run.errors;
  std::ifstream in(dir / "r.json");
  const json report = json::parse(in, nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["made"], false);
  EXPECT_NE(report["error"].get<std::string>().find("127.0.0.1:9"), std::string::npos);
}

}  // namespace
}  // namespace Kestrilon::Testing
