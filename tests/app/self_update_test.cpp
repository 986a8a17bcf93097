// check_update on throw-away images: the update record's detection, the prompts, the installation run
// replacing a file from a loopback server, the restart and the progress reports.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/self_update.h"
#include "config/config.h"
#include "host/console_host.h"
#include "platform/fs/fs.h"
#include "platform/bytes/bytes.h"
#include "platform/pe/pe.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"
#include "updated_program.h"

namespace Kestrilon::App {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using UI::ScriptValue;

#ifdef _WIN32
// The moves recorded for Windows' next start (Session Manager's PendingFileRenameOperations).
std::u16string PendingMoves() {
  Platform::RegistryKey key;
  std::vector<uint8_t> moves;
  uint32_t type = 0;
  if (Platform::RegistryKey::Open(Platform::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                  Platform::KEY_READ, key) != Platform::ERROR_SUCCESS ||
      key.QueryValue(u"PendingFileRenameOperations", &type, moves) != Platform::ERROR_SUCCESS)
    return {};
  return Platform::FromUtf16LeBytes(moves.data(), moves.size());
}
#endif

std::string PeBytes(const std::string& version) {
  Testing::TempDir dir;
  const fs::path file = dir / "x.exe";
  Platform::WritePeWithVersion(file, *Platform::ParseFixedFileInfo(version), false);
  return Testing::ReadFileText(file);
}

// A release installer that ends with exit code 3, and the command that runs it, on this system.
#ifdef _WIN32
constexpr const char* kFailingInstaller = "/setup-exit3.bat";
constexpr const char* kFailingInstallerBody = "@exit 3\r\n";
constexpr const char* kFailingInstallerCommand = "&quot;%1&quot;";
#else
constexpr const char* kFailingInstaller = "/setup-exit3.sh";
constexpr const char* kFailingInstallerBody = "#!/bin/sh\nexit 3\n";
constexpr const char* kFailingInstallerCommand = "/bin/sh &quot;%1&quot;";
#endif

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Route(kFailingInstaller, [](const Testing::TestHttpRequest&, Testing::TestHttpResponse& response) {
      response.body = kFailingInstallerBody;
    });
    server.Route("/bankapp.exe", [](const Testing::TestHttpRequest&, Testing::TestHttpResponse& response) {
      response.body = PeBytes("2.0.0.0") + std::string(300000, 'p');  // enough to report some progress
      response.chunkSize = 16 * 1024;
    });
    server.Start();
    fs::create_directories(TargetFile().parent_path());
    Platform::WritePeWithVersion(TargetFile(), *Platform::ParseFixedFileInfo("1.0.0.0"), false);
    UI::SetApplicationDialog(&host);
    SetLifetimeHooks({[] {}, [this] { ++restarts; }});
  }
  void TearDown() override {
    SetLifetimeHooks({});
    UI::SetMessagePresenter(nullptr);
    UI::SetApplicationDialog(nullptr);
    Config::TheConfiguration().Clear();
  }

  void LoadRecord(const std::string& appinfo) {
    Config::TheConfiguration().Clear();
    ASSERT_TRUE(Config::TheConfiguration().ParseDocument("<checkitems>" + appinfo + "</checkitems>"));
  }
  std::string FileEntry(const std::string& version = ">=2.0.0.0") {
    return R"(<detect dtype="file" version=")" + version + R"(" remote=")" + server.Url("/bankapp.exe") + R"(">)" +
           target + "</detect>";
  }
  // check_update with the user answering `yes` to a question; the events it caused.
  std::vector<json> CheckUpdate(const ScriptValue& interactive, bool yes = true) {
    events.clear();
    UI::ConsolePresenter presenter([this](const json& e) { events.push_back(e); }, yes);
    UI::SetMessagePresenter(&presenter);
    ScriptValue result = ScriptValue::I4(1);
    OnScriptCommand(result, &host, ScriptValue::String(u"check_update"), interactive, {}, {}, {});
    UI::SetMessagePresenter(nullptr);
    EXPECT_EQ(result.Kind(), UI::VT_EMPTY);
    return events;
  }
  std::string TargetVersion() {
    Platform::FixedFileInfo info;
    if (!Platform::ReadFixedFileInfo(TargetFile(), &info)) return "none";
    return Platform::FileVersionText(info);
  }
  fs::path TargetFile() const { return Platform::ToHostPath(Platform::ToUtf16(target)); }
  size_t Downloads() { return server.Requests().size(); }
  static std::string Kind(const json& event) {
    if (event.contains("ask")) return "ask:" + event["ask"]["instruction"].get<std::string>();
    if (event.contains("message")) return "message:" + event["message"]["instruction"].get<std::string>();
    return "page:" + event["page"].get<std::string>();
  }

  Testing::TempMachine machine{"win10-x64"};
  const std::string target = UpdatedProgramPath(machine);
  Testing::HttpTestServer server;
  std::vector<json> events;
  UI::ConsoleHost host{[this](const json& e) { events.push_back(e); }};
  int restarts = 0;
};

TEST_F(SelfUpdateTest, APassingRecordIsCurrentAndOnlyAnInteractiveCheckSaysSo) {
  const std::string records[] = {R"(<appinfo imperative="true"/>)",  // no detect entries: always current
                                 "<appinfo>" + FileEntry(">=1.0.0.0") + "</appinfo>"};
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    LoadRecord(record);
    EXPECT_FALSE(UpdateAvailable(nullptr));
    const std::vector<json> shown = CheckUpdate(ScriptValue::Bool(true));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["message"],
              (json{{"content", "应用程序为当前最新版本。"}, {"instruction", "无需更新"}, {"caption", "Kestrilon 网银助手"},
                    {"icon", 1}}));
    // Only the low 16 bits count: 0x10000 is not interactive.
    for (const ScriptValue& silent : {ScriptValue::Bool(false), ScriptValue::I4(0x10000), ScriptValue()})
      EXPECT_TRUE(CheckUpdate(silent).empty());
  }
  EXPECT_EQ(Downloads(), 0u);
  EXPECT_EQ(restarts, 0);
}

TEST_F(SelfUpdateTest, ImperativeDecidesBetweenTheNoticeAndTheQuestion) {
  const struct {
    const char* imperative;
    bool yes;
    std::vector<std::string> prompts;
    bool updates;
  } cases[] = {
      {"TRUE", false, {"message:发现更新"}, true},  // mandatory: the notice, then the update whatever
      {"1", false, {"message:发现更新"}, true},
      {"yes", true, {"ask:发现更新"}, true},  // anything else asks
      {"yes", false, {"ask:发现更新"}, false},  // "稍后更新" (or closing) installs nothing
      {"", false, {"ask:发现更新"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.imperative) + (c.yes ? " yes" : " no"));
    Platform::WritePeWithVersion(TargetFile(), *Platform::ParseFixedFileInfo("1.0.0.0"), false);
    restarts = 0;
    const size_t downloadsBefore = Downloads();
    LoadRecord(std::string(R"(<appinfo imperative=")") + c.imperative + "\">" + FileEntry() + "</appinfo>");
    bool mandatory = false;
    EXPECT_TRUE(UpdateAvailable(&mandatory));
    std::vector<std::string> prompts;
    for (const json& event : CheckUpdate(ScriptValue::Bool(false), c.yes))
      if (!event.contains("page")) prompts.push_back(Kind(event));
    EXPECT_EQ(prompts, c.prompts);
    EXPECT_EQ(TargetVersion(), c.updates ? "2.0.0.0" : "1.0.0.0");
    EXPECT_EQ(Downloads() - downloadsBefore, c.updates ? 1u : 0u);
    EXPECT_EQ(restarts, c.updates ? 1 : 0);
  }
}

TEST_F(SelfUpdateTest, TheQuestionHasTheUpdateTexts) {
  LoadRecord("<appinfo>" + FileEntry() + "</appinfo>");
  const std::vector<json> shown = CheckUpdate(ScriptValue::Bool(true), false);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["ask"], (json{{"content", "应用程序有更新发布\n是否立即应用"}, {"instruction", "发现更新"},
                                   {"caption", "Kestrilon 网银助手"}, {"choices", {"立即更新", "稍后更新"}}}));
}

TEST_F(SelfUpdateTest, ProgressGoesToIndexMinusOneAsTheDownloadMoves) {
  LoadRecord(R"(<appinfo imperative="true">)" + FileEntry() + "</appinfo>");
  std::vector<int> percents;
  for (const json& event : CheckUpdate(ScriptValue::Bool(false))) {
    if (!event.contains("page")) continue;
    ASSERT_EQ(event["page"], "setProgress");
    // The page's order: progress, index, status (VT_INT numbers).
    EXPECT_EQ(event["args"][1]["value"], -1);
    percents.push_back(event["args"][0]["value"].get<int>());
  }
  ASSERT_GE(percents.size(), 3u);
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i] - percents[i - 1], 1);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(restarts, 1);
}

TEST_F(SelfUpdateTest, AnUpdateThatCannotTakeDoesNotRestart) {
  const struct {
    const char* why;
    std::string record;
  } cases[] = {
      // a detect entry no class knows: the run skips it and succeeds, the record still fails
      {"unknown dtype", R"(<appinfo imperative="true"><detect dtype="nosuchtype">x</detect></appinfo>)"},
      // the new copy still has the wrong version
      {"file still old", R"(<appinfo imperative="true">)" + FileEntry(">=3.0.0.0") + "</appinfo>"},
      // a failed download stops the update
      {"download fails", std::string(R"(<appinfo imperative="true"><detect dtype="file" version=">=2.0.0.0" remote=")") +
                             server.Url("/missing.exe") + "\">" + target + "</detect></appinfo>"},
      // the installer's download fails: the release record is not written as if it had run
      {"installer fails", std::string(R"(<appinfo imperative="true"><detect dtype="registry" type="reg_sz" )") +
                              R"(name="Release" value="2.0">HKLM\SOFTWARE\Bank</detect><installer command="/bin/sh %1">)" +
                              server.Url("/missing-setup.sh") + "</installer></appinfo>"},
      // the release installer runs and reports a failure: the same
      {"installer ends with 3", std::string(R"(<appinfo imperative="true"><detect dtype="registry" type="reg_sz" )") +
                                    R"(name="Release" value="2.0">HKLM\SOFTWARE\Bank</detect><installer command=")" +
                                    kFailingInstallerCommand + "\">" + server.Url(kFailingInstaller) +
                                    "</installer></appinfo>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    restarts = 0;
    LoadRecord(c.record);
    EXPECT_TRUE(UpdateAvailable(nullptr));
    CheckUpdate(ScriptValue::Bool(false));
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(UpdateAvailable(nullptr)) << "the update is offered again";
  }
}

// A program that is running cannot be replaced on Windows, only moved aside: the update leaves the old
// file beside the new one as ".old", which Windows deletes at its next start. On Linux the new file takes
// the name at once, and nothing is left beside it.
TEST_F(SelfUpdateTest, TheRunningProgramIsReplacedAndTheProgramRestarts) {
#ifdef _WIN32
  const fs::path program = Platform::ModuleFileName().parent_path() / "child_helper.exe";
  const std::vector<std::string> sleeping = {"sleep", "2000"};
#else
  const fs::path program = Platform::FindOnHostPath("sleep").value_or("/bin/sleep");
  const std::vector<std::string> sleeping = {"2"};
#endif
  fs::copy_file(program, TargetFile(), fs::copy_options::overwrite_existing);
  std::vector<std::string> argv = {Platform::ToUtf8(TargetFile().u16string())};
  argv.insert(argv.end(), sleeping.begin(), sleeping.end());
  Platform::ChildProcess running;
  ASSERT_TRUE(Platform::ChildProcess::Start(argv, {}, &running));

  LoadRecord(R"(<appinfo imperative="true">)" + FileEntry() + "</appinfo>");  // the copy has no version
  EXPECT_TRUE(UpdateAvailable(nullptr));
  CheckUpdate(ScriptValue::Bool(false));
  EXPECT_EQ(TargetVersion(), "2.0.0.0");
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(UpdateAvailable(nullptr));
  fs::path old = TargetFile();
  old += ".old";
#ifdef _WIN32
  EXPECT_TRUE(fs::exists(old));
  EXPECT_NE(PendingMoves().find(old.u16string()), std::u16string::npos);
#else
  EXPECT_FALSE(fs::exists(old));
#endif
  EXPECT_EQ(running.WaitForExit(), 0);  // the old program ran on to its end
}

#ifdef _WIN32
// Windows refuses to replace a running program, and to move it aside onto a copy that runs too (an earlier
// update's ".old"). Such an update is not left for Windows' next start: after the customer agreed it says
// why, removes its download, leaves the program folder as it was and does not restart.
TEST_F(SelfUpdateTest, AProgramThatCannotBeSetAsideIsNotLeftForTheNextStart) {
  const fs::path program = Platform::ModuleFileName().parent_path() / "child_helper.exe";
  fs::path old = TargetFile();
  old += ".old";
  fs::copy_file(program, TargetFile(), fs::copy_options::overwrite_existing);
  fs::copy_file(program, old, fs::copy_options::overwrite_existing);
  Platform::ChildProcess running, earlier;
  ASSERT_TRUE(Platform::ChildProcess::Start({Platform::ToUtf8(TargetFile().u16string()), "sleep", "4000"}, {}, &running));
  ASSERT_TRUE(Platform::ChildProcess::Start({Platform::ToUtf8(old.u16string()), "sleep", "4000"}, {}, &earlier));
  const auto folderEntries = [this] {
    std::set<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(TargetFile().parent_path())) entries.insert(entry.path());
    return entries;
  };
  const std::set<fs::path> before = folderEntries();
  const std::u16string movesBefore = PendingMoves();

  LoadRecord("<appinfo>" + FileEntry() + "</appinfo>");
  std::vector<std::string> prompts;
  for (const json& event : CheckUpdate(ScriptValue::Bool(true)))
    if (!event.contains("page")) prompts.push_back(Kind(event));
  EXPECT_EQ(prompts, (std::vector<std::string>{"ask:发现更新", "message:无法应用更新"}));
  EXPECT_EQ(Downloads(), 1u);
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(folderEntries(), before);
  EXPECT_EQ(PendingMoves(), movesBefore);
  EXPECT_TRUE(UpdateAvailable(nullptr));
  EXPECT_EQ(running.WaitForExit(), 0);
  EXPECT_EQ(earlier.WaitForExit(), 0);
}
#endif

TEST(UpdateProgress, ReportsZeroAndMovesOfMoreThanOnePoint) {
  std::vector<json> events;
  UI::ConsoleHost host{[&events](const json& e) { events.push_back(e); }};
  UI::SetApplicationDialog(&host);
  const struct {
    int percent;
    bool reported;
  } steps[] = {{0, true}, {1, false}, {2, true}, {3, false}, {5, true}, {0, true}, {0, true}, {100, true}, {99, false}};
  for (const auto& step : steps) {
    events.clear();
    Network::DownloadProgress progress;
    progress.percent = step.percent;
    progress.hasProgress = true;
    UpdateProgressCallback(progress);
    ASSERT_EQ(events.size(), step.reported ? 1u : 0u) << step.percent;
    if (step.reported) {
      EXPECT_EQ(events[0]["args"], (json{{{"kind", "VT_INT"}, {"value", step.percent}}, {{"kind", "VT_INT"}, {"value", -1}}, true}));
    }
  }
  UI::SetApplicationDialog(nullptr);
}

}  // namespace
}  // namespace Kestrilon::App
