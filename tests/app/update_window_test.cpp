// check_update inside the program's life (CAssistantApp::InitInstance) with a scripted window host, a
// stand-in at our own IWindowHost interface: the page asks for it on the worker, the run goes on there
// while the main thread keeps serving its loop, and its progress reaches the page on the main thread
// without the download waiting for the page.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/assistant_app.h"
#include "app/commands.h"
#include "config/config.h"
#include "host/console_host.h"
#include "platform/fs/fs.h"
#include "platform/pe/pe.h"
#include "support/http_test_server.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"
#include "updated_program.h"

namespace Kestrilon::App {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using UI::ScriptValue;

// The main loop of the stand-in: a task queue served by the host event pump, as GTK's main context is.
class ScriptedWindowHost final : public IWindowHost {
 public:
  explicit ScriptedWindowHost(std::function<void()> page) : page_(std::move(page)) {}
  UI::IBSDialog* CreateDialog(const std::u16string&, uint32_t, uint32_t) override { return &dialog; }
  void DestroyDialog(UI::IBSDialog*) override {}
  void ShowWindow(UI::WindowHandle, int32_t) override {}
  void RunMessageLoop(const std::atomic<bool>& running) override {
    mainThread_ = std::this_thread::get_id();
    std::atomic<bool> pageDone{false};
    std::thread worker([&] {
      page_();  // the page's asyncallc, on the worker
      PostToMainThread([&] { pageDone = true; });
    });
    while (!pageDone) ServeOne();
    worker.join();
  }
  void PostQuitMessage() override {}
  bool OnMainThread() override { return std::this_thread::get_id() == mainThread_; }
  void PostToMainThread(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_all();
  }

  std::vector<json> events;  // what reached the page, in order, with the thread it ran on
  UI::ConsoleHost dialog{[this](const json& e) {
    json event = e;
    event["onMainThread"] = OnMainThread();
    events.push_back(event);
  }};
  int served = 0;  // tasks the loop ran while the update ran

 private:
  void ServeOne() {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    ++served;
    task();
  }
  std::function<void()> page_;
  std::thread::id mainThread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

TEST(UpdateWindowTest, TheRunLeavesTheMainLoopServingAndItsProgressArrivesThere) {
  Testing::TempMachine machine("win10-x64");
  // A single-instance lock of this test's own: another copy of the program on the machine must not
  // make this start a second copy that ends at once.
  Testing::TempDir runtime("kestrilon-runtime");
  Testing::ScopedEnvironment environment{{"XDG_RUNTIME_DIR", runtime.Path().string().c_str()}};
  Testing::HttpTestServer server;
  server.Route("/bankapp.exe", [](const Testing::TestHttpRequest&, Testing::TestHttpResponse& response) {
    Testing::TempDir dir;
    Platform::WritePeWithVersion(dir / "x.exe", *Platform::ParseFixedFileInfo("2.0.0.0"), false);
    response.body = Testing::ReadFileText(dir / "x.exe") + std::string(200000, 'p');
    response.chunkSize = 8 * 1024;
    response.delayBetweenChunks = std::chrono::milliseconds(2);
  });
  server.Start();
  const std::string target = UpdatedProgramPath(machine);
  const fs::path targetFile = Platform::ToHostPath(Platform::ToUtf16(target));
  fs::create_directories(targetFile.parent_path());
  Platform::WritePeWithVersion(targetFile, *Platform::ParseFixedFileInfo("1.0.0.0"), false);
  // The new copy misses the version asked for: the update does not take and the program is not
  // restarted (a restart here would start the test binary again).
  ASSERT_TRUE(Config::TheConfiguration().ParseDocument(
      R"(<checkitems><appinfo imperative="true"><detect dtype="file" version=">=3.0.0.0" remote=")" +
      server.Url("/bankapp.exe") + "\">" + target + "</detect></appinfo></checkitems>"));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, u"CloseToTray", 1));  // no companion at the end

  std::vector<json> prompts;
  UI::ConsolePresenter presenter([&prompts](const json& e) { prompts.push_back(e); }, true);
  UI::SetMessagePresenter(&presenter);
  ScriptedWindowHost* hostPointer = nullptr;
  ScriptedWindowHost host([&] {
    ScriptValue result;
    OnScriptCommand(result, &hostPointer->dialog, ScriptValue::String(u"check_update"), ScriptValue::Bool(false), {},
                    {}, {});
  });
  hostPointer = &host;
  EXPECT_EQ(CAssistantApp::Instance().InitInstance(host), 0);
  UI::SetMessagePresenter(nullptr);
  Config::TheConfiguration().Clear();

  ASSERT_EQ(prompts.size(), 1u);  // the mandatory notice
  EXPECT_FALSE(CAssistantApp::Instance().RestartPending());
  EXPECT_EQ(server.Requests().size(), 1u);  // the run downloaded the new copy
  int progress = 0;
  for (const json& event : host.events) {
    if (event.value("page", "") != "setProgress") continue;
    ++progress;
    EXPECT_TRUE(event["onMainThread"]) << event.dump();
  }
  EXPECT_GT(progress, 1);
  EXPECT_GT(host.served, progress - 1);  // the loop ran while the update ran
}

}  // namespace
}  // namespace Kestrilon::App
