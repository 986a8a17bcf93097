// The dialog with the browser control: creation, the script calls without a page, the window's close
// and what the window lets go of. The tests that need the page rendered run where the browser control
// has an HTML engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "support/saved_registry.h"
#include "support/systems.h"
#include "ui/window.h"
#include "ui/browser_site_win.h"
#include "ui/external_object_win.h"
#include "ui/window_system_win.h"

namespace Kestrilon::UI {
namespace {

constexpr const char* kNoHtmlEngine = "Wine's browser control needs an HTML engine Debian does not ship";

// Runs the thread's messages until `done` holds or 10 s pass.
template <typename Done>
bool PumpUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MSG message;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;  // the last dialog's going posts it; the tests look for it apart
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

bool QuitPosted() {
  MSG message;
  return ::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

class Dialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(StartUserInterfaceThread()); }

  // The test page's dialog; null (the test skipped) where the system has no browser control.
  IBSDialog* Create(BSDialogParams& params) {
    params.htmlResourceId = 200;
    params.captioned = 0;
    IBSDialog* dialog = CreateBSDialog(&params);
    if (!dialog && Testing::RunningUnderWine()) return nullptr;
    EXPECT_NE(dialog, nullptr);
    return dialog;
  }
  void TearDown() override {
    while (!OpenDialogs().empty()) DestroyBSDialog(OpenDialogs().front());
    QuitPosted();
    EXPECT_EQ(BrowserSite::LiveObjects(), 0) << "the window let go of its container";
    EXPECT_EQ(ExternalObject::LiveObjects(), 0) << "and of window.external";
  }
};

TEST_F(Dialog, ACreationRecordOfAnotherSizeGivesNoDialog) {
  EXPECT_EQ(CreateBSDialog(nullptr), nullptr);
  BSDialogParams params;
  params.size = 60;
  params.htmlResourceId = 200;
  EXPECT_EQ(CreateBSDialog(&params), nullptr);
  EXPECT_TRUE(OpenDialogs().empty());
}

// Where the page would stay blank (Internet Explorer older than 9) the customer is told what to update,
// and no window opens.
TEST_F(Dialog, ABrowserControlOlderThanNineGivesAMessageAndNoWindow) {
  struct Recorder final : IMessagePresenter {
    std::vector<MessageRequest> shown;
    int32_t Show(const MessageRequest& request) override {
      shown.push_back(request);
      return IDOK;
    }
    int32_t Ask(const QuestionRequest&) override { return IDNO; }
  } recorder;
  IMessagePresenter* const previous = MessagePresenter();
  SetMessagePresenter(&recorder);
  const std::u16string browserKey = u"SOFTWARE\\Microsoft\\Internet Explorer";
  const Testing::SavedRegistryValue svcVersion(Platform::RegistryRoot::LocalMachine, browserKey, u"svcVersion");
  const Testing::SavedRegistryValue version(Platform::RegistryRoot::LocalMachine, browserKey, u"Version");
  Platform::RegistryKey key;
  ASSERT_EQ(Platform::RegistryKey::Create(Platform::RegistryRoot::LocalMachine, browserKey, KEY_ALL_ACCESS, key),
            ERROR_SUCCESS);
  key.DeleteValue(u"svcVersion");
  ASSERT_EQ(key.SetString(u"Version", u"8.0.7601.17514"), ERROR_SUCCESS);

  BSDialogParams params;
  params.htmlResourceId = 200;
  params.title = u"浏览器版本";
  EXPECT_EQ(CreateBSDialog(&params), nullptr);
  EXPECT_TRUE(OpenDialogs().empty());
  ASSERT_EQ(recorder.shown.size(), 1u);
  EXPECT_EQ(recorder.shown[0].caption, u"浏览器版本");
  EXPECT_EQ(recorder.shown[0].iconKind, kIconError);
  EXPECT_NE(recorder.shown[0].content.find(u"Internet Explorer 9"), std::u16string::npos);
  EXPECT_NE(recorder.shown[0].content.find(u"版本为 8"), std::u16string::npos);

  // Internet Explorer 9, and 10 or 11 (whose Version reads 9.1x), pass the floor.
  recorder.shown.clear();
  ASSERT_EQ(key.SetString(u"Version", u"9.11.19041.0"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"svcVersion", u"11.0.19041.1"), ERROR_SUCCESS);
  IBSDialog* dialog = Create(params);
  EXPECT_TRUE(recorder.shown.empty());
  if (dialog) DestroyBSDialog(dialog);
  SetMessagePresenter(previous);
}

TEST_F(Dialog, DestroyingTheDialogReleasesItsContainerAndExternalAndEndsTheLoop) {
  BSDialogParams params;
  IBSDialog* dialog = Create(params);
  if (!dialog) GTEST_SKIP() << kNoHtmlEngine;
  HWND window = reinterpret_cast<HWND>(dialog->GetWindowHandle());
  ASSERT_TRUE(::IsWindow(window));
  EXPECT_TRUE(::IsWindowVisible(window));
  EXPECT_EQ(::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW, WS_EX_APPWINDOW);
  EXPECT_EQ(::GetWindowLongW(window, GWL_STYLE) & WS_CAPTION, 0) << "the page draws its own title bar";
  ASSERT_EQ(OpenDialogs().size(), 1u);
  EXPECT_EQ(BrowserSite::LiveObjects(), 1);

  DestroyBSDialog(dialog);
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_TRUE(OpenDialogs().empty());
  EXPECT_TRUE(QuitPosted()) << "the last dialog's going ends the message loop";
  DestroyBSDialog(dialog);  // a host already gone is ignored
}

TEST_F(Dialog, ClosingTheWindowDestroysItAndTellsTheMessageCallback) {
  std::vector<uint32_t> messages;
  BSDialogParams params;
  params.messageCallback = [&](IBSDialog*, uint32_t message, uintptr_t, intptr_t) {
    messages.push_back(message);
    return intptr_t{0};
  };
  IBSDialog* dialog = Create(params);
  if (!dialog) GTEST_SKIP() << kNoHtmlEngine;
  HWND window = reinterpret_cast<HWND>(dialog->GetWindowHandle());
  ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(40001, 0), 0);
  ::SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_EQ(messages, (std::vector<uint32_t>{kMessageCommand, kMessageClose}));
  EXPECT_TRUE(OpenDialogs().empty());
  EXPECT_EQ(BrowserSite::LiveObjects(), 0);
}

TEST_F(Dialog, AssistantNotifyAndCopiedDataReachTheMessageCallback) {
  struct Received {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  std::vector<Received> received;
  BSDialogParams params;
  params.messageCallback = [&](IBSDialog*, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    received.push_back({message, wParam, lParam});
    return intptr_t{message == WM_COPYDATA ? 77 : 0};
  };
  IBSDialog* dialog = Create(params);
  if (!dialog) GTEST_SKIP() << kNoHtmlEngine;
  EXPECT_EQ(SendAssistantNotify(5, 7), 1) << "one dialog runs";
  ASSERT_TRUE(PumpUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].message, kMessageAssistantNotify);
  EXPECT_EQ(received[0].wParam, 5u);
  EXPECT_EQ(received[0].lParam, 7);

  char text[] = "scan";
  COPYDATASTRUCT data{1, sizeof text, text};
  EXPECT_EQ(::SendMessageW(reinterpret_cast<HWND>(dialog->GetWindowHandle()), WM_COPYDATA, 0,
                           reinterpret_cast<LPARAM>(&data)),
            77) << "the callback's answer is the message's";
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].message, static_cast<uint32_t>(WM_COPYDATA));

  DestroyBSDialog(dialog);
  EXPECT_EQ(SendAssistantNotify(5, 7), 0);
}

TEST_F(Dialog, ScriptCallsBeforeThePageHasLoadedFailFromAnyThread) {
  BSDialogParams params;
  IBSDialog* dialog = Create(params);
  if (!dialog) GTEST_SKIP() << kNoHtmlEngine;
  ScriptValue value;
  const ScriptValue arg = ScriptValue::I4(1);
  // Without a document every operation answers E_POINTER (on Wine without an HTML engine the page never
  // loads, so this holds for the whole test there).
  if (Testing::RunningUnderWine()) {
    EXPECT_EQ(dialog->CallScriptFunction(u"countUp", &arg, 1, nullptr), static_cast<HRESULT>(E_POINTER));
    EXPECT_EQ(dialog->SetScriptVariable(u"count", arg), static_cast<HRESULT>(E_POINTER));
    EXPECT_EQ(dialog->GetScriptVariable(u"count", value), static_cast<HRESULT>(E_POINTER));
    EXPECT_EQ(dialog->ExecScript(u"mark(1)"), static_cast<HRESULT>(E_POINTER));
    // From another thread the call is carried to this one, which answers it while it serves its messages.
    std::atomic<bool> done{false};
    std::atomic<HRESULT> status{S_OK};
    std::thread worker([&] {
      status = dialog->CallScriptFunction(u"countUp", &arg, 1, nullptr);
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(status.load(), static_cast<HRESULT>(E_POINTER));
  }
  // Once the window is gone, a call from another thread fails instead of waiting for it.
  DestroyBSDialog(dialog);
  HRESULT status = S_OK;
  std::thread([&] { status = dialog->ExecScript(u"mark(2)"); }).join();
  EXPECT_EQ(status, static_cast<HRESULT>(E_FAIL));
}

// ---- With the page rendered ----

TEST_F(Dialog, ThePageCallsTheCommandsAndTheHostCallsThePage) {
  KESTRILON_SKIP_UNDER_WINE(kNoHtmlEngine);
  std::vector<std::u16string> commands;
  BSDialogParams params;
  params.commandCallback = [&](ScriptValue& result, IBSDialog*, const ScriptValue& name, const ScriptValue&,
                               const ScriptValue&, const ScriptValue&, const ScriptValue&) {
    commands.push_back(name.AsString());
    if (name.AsString() == u"do_extra_startup") result = ScriptValue::String(u"scan");
  };
  IBSDialog* dialog = Create(params);
  ASSERT_NE(dialog, nullptr);
  ScriptValue loaded;
  ASSERT_TRUE(PumpUntil([&] { return dialog->GetScriptVariable(u"pageLoaded", loaded) == S_OK && loaded.AsBool(); }));
  EXPECT_EQ(commands, std::vector<std::u16string>{u"do_extra_startup"});

  // Arguments in the platform's order: the first element becomes the last argument.
  const ScriptValue args[] = {ScriptValue::String(u"z"), ScriptValue::String(u"y"), ScriptValue::String(u"x")};
  ScriptValue joined;
  ASSERT_EQ(dialog->CallScriptFunction(u"order3", args, 3, &joined), S_OK);
  EXPECT_EQ(joined, ScriptValue::String(u"x,y,z"));
  EXPECT_LT(dialog->CallScriptFunction(u"noSuchFunction", nullptr, 0, nullptr), 0);

  // From a worker the call returns only after the page function has run.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    const ScriptValue i = ScriptValue::I4(41);
    dialog->CallScriptFunction(u"countUp", &i, 1, nullptr);
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  ScriptValue count;
  ASSERT_EQ(dialog->GetScriptVariable(u"count", count), S_OK);
  EXPECT_EQ(count, ScriptValue::I4(42));
}

}  // namespace
}  // namespace Kestrilon::UI
