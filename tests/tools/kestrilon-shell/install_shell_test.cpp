// Installing through kestrilon-shell: the demo bank's first item on a fresh image, and a file repair whose
// program is killed in the middle of the download.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "shell_runner.h"
#include "support/http_test_server.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Joins the commands into the shell's standard input, one per line, with a newline after each one,
// the last included.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

#ifndef _WIN32
// Parses each output line without throwing: with nullptr and false, a line that is not JSON
// becomes a discarded value, which has neither "result" nor "page" and so is skipped by the loop
// below.
std::vector<json> Parse(const std::vector<std::string>& lines) {
  std::vector<json> parsed;
  for (const auto& line : lines) parsed.push_back(json::parse(line, nullptr, false));
  return parsed;
}
#endif

// Both demo items on a 64-bit and a 32-bit Windows: on the 32-bit one only the installers run, so they
// must do the whole installation (the guard service started, the rules file fetched).
TEST(InstallThroughTheShell, DemoBankItemsInstallOnEveryProfileAndTheGuardRuns) {
#ifdef _WIN32
  KESTRILON_SKIP_ON_WINDOWS("the demo bank's server is a Linux program: kestrilon_shell_windows_end_to_end installs "
                            "its items under Wine");
#else
  // The demo bank's server script lies under this source folder; when the variable is unset the
  // string stays empty and the assertion below stops the test.
  const std::string source = std::getenv("KESTRILON_SOURCE_DIR") ? std::getenv("KESTRILON_SOURCE_DIR") : "";
  const fs::path bin = BuiltShell().parent_path();
  ASSERT_FALSE(source.empty());
  // Each profile gets its own fresh machine, folder and bank server, so nothing installed for the
  // 64-bit profile can satisfy the 32-bit one.
  for (const char* profile : {"win10-x64", "win7-x86"}) {
    SCOPED_TRACE(profile);
    TempMachine machine(profile);
    TempDir dir;
    const std::string urlFile = (dir / "url").string();
    Platform::ChildProcess bank;
    ASSERT_TRUE(Platform::ChildProcess::Start(
        {"/usr/bin/python3", source + "/examples/demo-bank/serve.py", "--url-file", urlFile}, {}, &bank));
    // The server writes its address to urlFile once it listens; this polls for it up to 100 times
    // at 50 ms apart, about five seconds in all.
    std::string url;
    for (int i = 0; i < 100 && url.empty(); ++i) {
      std::ifstream(urlFile) >> url;
      if (url.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(url.empty()) << "the demo bank did not start";
    SetConfigUrl(url);
    // A fresh machine downloads its installers: none may be cached beside the program from an earlier run.
    for (const char* cached : {"safe-input.sh", "antiphishing.sh"}) fs::remove(bin / "Download" / cached);

    // PATH puts the build folder ahead of the caller's own PATH.
    const ShellRun run = RunShell(
        BuiltShell(), {"--machine", machine.Root().string()},
        Lines({R"(["get_config"])", R"(["do_install",0])", R"(["do_check",0])", R"(["do_install",1])",
               R"(["do_check",1])"}),
        {"PATH=" + bin.string() + ":" + std::getenv("PATH")});
    ::kill(bank.Id(), SIGTERM);
    bank.WaitForExit();

    Platform::ServiceHandle guard;
    Platform::ServiceStatus status;
    ASSERT_EQ(Platform::ServiceHandle::Open(u"KestrilonDemoGuard", guard), 0) << run.errors;
    ASSERT_EQ(guard.QueryStatus(status), 0);
    EXPECT_EQ(status.currentState, Platform::SERVICE_RUNNING);
    // Stops the guard only when it reports a process, so it does not keep running after this
    // profile's checks.
    if (status.processId) guard.Control(Platform::SERVICE_CONTROL_STOP, status);

    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> results;
    int progressEvents = 0;
    for (const json& line : Parse(run.lines)) {
      // A result that is not a string is recorded as an empty string, so it still counts towards
      // the five expected below.
      if (line.contains("result"))
        results.push_back(line["result"].is_string() ? line["result"].get<std::string>() : "");
      if (line.value("page", "") == "setProgress") {
        ++progressEvents;
        // setProgress(progress, index, status)
        EXPECT_TRUE(line["args"][1]["value"] == 0 || line["args"][1]["value"] == 1) << line.dump();
        EXPECT_EQ(line["args"][2], true) << line.dump();
      }
    }
    EXPECT_GT(progressEvents, 0) << run.errors;
    // Five results: one from get_config and one from each of the four install and check commands.
    ASSERT_EQ(results.size(), 5u) << run.errors;
    results.erase(results.begin());  // get_config's
    EXPECT_EQ(results, (std::vector<std::string>{R"({ "index" : 0, "result" : 0})", R"({ "index" : 0, "result" : 0})",
                                                 R"({ "index" : 1, "result" : 0})", R"({ "index" : 1, "result" : 0})"}))
        << run.errors;
  }
#endif
}

// The program dies while a file repair downloads: the file stays whole, the old one until a repair
// completes, then the new one.
TEST(InstallThroughTheShell, KilledDuringAFileRepairTheTargetStaysWhole) {
  TempMachine machine;
  // 4 << 20 is 4 MiB; at 16 KiB a chunk with 20 ms between chunks, that is 256 chunks and about
  // 5.1 seconds.
  constexpr uint64_t kSize = 4 << 20;
  std::atomic<bool> slow{true};
  std::atomic<bool> downloading{false};
  HttpTestServer server;
  // slow is read on each request, so clearing it before the second repair makes that download
  // fast; downloading marks that the file was requested at all.
  server.Route("/files/big.dat", [&](const TestHttpRequest&, TestHttpResponse& response) {
    response.generatedLength = kSize;
    if (slow) {
      response.chunkSize = 16 * 1024;
      response.delayBetweenChunks = 20ms;  // about five seconds in all
    }
    downloading = true;
  });
  server.Route("/config.xml", [&](const TestHttpRequest&, TestHttpResponse& response) {
    response.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><checkitems><config type=\"file\"><entry remote=\"" +
                    server.Url("/files/big.dat") + "\">C:\\Bank\\big.dat</entry></config></checkitems>";
  });
  ASSERT_TRUE(server.Start());
  SetConfigUrl(server.Url("/config.xml"));
  const fs::path target = machine.DriveC("Bank/big.dat");
  const RemovedWithTheTest bankFolder{target.parent_path()};
  const std::string old = "the old file, whole";
  WriteFileText(target, old);

  std::vector<std::string> command = OnMachine(machine.Root());
  command.insert(command.begin(), BuiltShell().string());
  Platform::StartOptions options;
  options.standardInput = Lines({R"(["get_config"])", R"(["do_fix","file"])"});
  Platform::ChildProcess shell;
  ASSERT_TRUE(Platform::ChildProcess::Start(command, options, &shell));
  // The repair downloads into the target's name plus ".download" while the target keeps its old
  // contents.
  const fs::path partial = target.string() + ".download";
  // Waits up to 500 rounds of 10 ms, five seconds, until the file was requested and the partial
  // file holds bytes, so the kill lands during the download.
  for (int i = 0; i < 500 && !(downloading && fs::exists(partial) && fs::file_size(partial) > 0); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(partial)) << "the download did not begin";
  KillProcess(shell.Id());
  shell.WaitForExit();
  // A partial file shorter than 4 MiB shows the kill came before the download ended.
  EXPECT_LT(fs::file_size(partial), kSize);
  // The target still holds the old text after the kill.
  EXPECT_EQ(ReadFileText(target), old);

  // The next repair finishes the job.
  slow = false;
  const ShellRun run =
      RunShell(BuiltShell(), OnMachine(machine.Root()), Lines({R"(["get_config"])", R"(["do_fix","file"])"}));
  ASSERT_EQ(run.status, 0) << run.errors;
  // The last output line is the answer to do_fix.
  EXPECT_EQ(run.lines.back(), R"({"result":"{ \"type\" : \"file\", \"result\" : true}","kind":"VT_BSTR"})");
  EXPECT_EQ(ReadFileText(target), GeneratedBody(kSize));
  // The completed repair leaves no .download file beside the target.
  EXPECT_FALSE(fs::exists(partial));
}

}  // namespace
}  // namespace Kestrilon::Testing
