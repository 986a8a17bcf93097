// window.external driven by a real script engine. The browser control has no HTML engine under Wine, but
// its JScript engine (IActiveScript) runs without one: the test hosts it with the dialog's external
// object as the named item "external" and makes the page's own kinds of calls, checking what the script
// receives back as the page would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "ui/bs_dialog_win.h"
#include "ui/script_variant_win.h"
#include "ui/window.h"
#include "ui/window_system_win.h"

#include <activscp.h>

namespace Kestrilon::UI {
namespace {

// IActiveScriptParse on 32-bit Windows: MinGW's uuid library lacks this one interface id.
constexpr IID kIidActiveScriptParse32 = {0xbb1a2ae2, 0xa4f9, 0x11cf, {0x8f, 0x20, 0x00, 0x80, 0x5f, 0x2c, 0xd0, 0x64}};

// The script engine's site: the named item "external" is the dialog's external object; a script error
// is kept for the test to show.
class ScriptSite final : public IActiveScriptSite {
 public:
  explicit ScriptSite(IDispatch* external) : external_(external) {}
  std::u16string lastError;

  ::HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IActiveScriptSite)) {
      *object = static_cast<IActiveScriptSite*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  ::HRESULT STDMETHODCALLTYPE GetLCID(LCID* lcid) override {
    *lcid = LOCALE_USER_DEFAULT;
    return S_OK;
  }
  ::HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) override {
    if (item) *item = nullptr;
    if (info) *info = nullptr;
    if (std::wstring(name) != L"external") return TYPE_E_ELEMENTNOTFOUND;
    if ((mask & SCRIPTINFO_IUNKNOWN) && item) {
      external_->AddRef();
      *item = external_;
    }
    return S_OK;
  }
  ::HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override {
    EXCEPINFO info{};
    if (error && SUCCEEDED(error->GetExceptionInfo(&info)) && info.bstrDescription)
      lastError = Platform::FromWide(info.bstrDescription, ::SysStringLen(info.bstrDescription));
    ::SysFreeString(info.bstrSource);
    ::SysFreeString(info.bstrDescription);
    ::SysFreeString(info.bstrHelpFile);
    return S_OK;
  }
  ::HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

 private:
  IDispatch* external_;
};

// What the command callback received: each argument's kind and value, "kind:value" joined by '|'.
std::u16string Describe(const ScriptValue (&args)[4]) {
  std::u16string text;
  for (const ScriptValue& value : args) {
    if (!text.empty()) text += u'|';
    const std::string kind = std::to_string(value.Kind());
    text += std::u16string(kind.begin(), kind.end()) + u':';
    if (value.IsString()) text += value.AsString();
    if (value.Kind() == VT_I4) {
      const std::string number = std::to_string(value.AsI4());
      text += std::u16string(number.begin(), number.end());
    }
    if (value.Kind() == VT_BOOL) text += value.BoolValue() ? u"true" : u"false";
  }
  return text;
}

DWORD uiThread = 0;

// The program's command callback, as the tests need it: "echo" answers a2 as it came, "describe" what
// arrived, "on_ui_thread" whether the command runs on the window's thread. A name that is no string
// answers nothing, as the program's does.
void Command(ScriptValue& result, IBSDialog*, const ScriptValue& name, const ScriptValue& a2, const ScriptValue& a3,
             const ScriptValue& a4, const ScriptValue& a5) {
  if (!name.IsString()) return;
  if (name.AsString() == u"echo") result = a2;
  if (name.AsString() == u"describe") result = ScriptValue::String(Describe({a2, a3, a4, a5}));
  if (name.AsString() == u"on_ui_thread") result = ScriptValue::Bool(::GetCurrentThreadId() == uiThread);
}

class BridgeScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(StartUserInterfaceThread()); }

  void SetUp() override {
    uiThread = ::GetCurrentThreadId();
    BSDialogParams params;
    params.htmlResourceId = 200;
    params.captioned = 0;
    params.commandCallback = Command;
    dialog_ = static_cast<CBSDialog*>(CreateBSDialog(&params));
    ASSERT_NE(dialog_, nullptr) << "the dialog with its browser control";
    // The bridge answers the program's own page only: wait for the browser to be on it.
    ASSERT_TRUE(PumpUntil([&] { return dialog_->BridgeAllowed(); })) << "the browser never reached the program's page";
    *external_.Put() = dialog_->ExternalObjectForPage();
    ASSERT_TRUE(external_);
    site_ = std::make_unique<ScriptSite>(external_.Get());

    CLSID jscript;
    ASSERT_HRESULT_SUCCEEDED(::CLSIDFromProgID(L"JScript", &jscript));
    ASSERT_HRESULT_SUCCEEDED(
        ::CoCreateInstance(jscript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine_.PutVoid()));
    ASSERT_TRUE(QueryAs(engine_.Get(), kIidActiveScriptParse32, parse_));
    ASSERT_HRESULT_SUCCEEDED(parse_->InitNew());
    ASSERT_HRESULT_SUCCEEDED(engine_->SetScriptSite(site_.get()));
    ASSERT_HRESULT_SUCCEEDED(engine_->AddNamedItem(L"external", SCRIPTITEM_ISVISIBLE));
    ASSERT_HRESULT_SUCCEEDED(engine_->SetScriptState(SCRIPTSTATE_CONNECTED));
  }

  void TearDown() override {
    // Calls still on their way back are served before the engine goes.
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    if (engine_) engine_->Close();
    parse_.Reset();
    engine_.Reset();
    external_.Reset();
    while (!OpenDialogs().empty()) DestroyBSDialog(OpenDialogs().front());
    MSG message;
    ::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // the last dialog's going posts it
  }

  // Runs statements; false (the error kept in the site) when the script fails.
  bool Run(const std::u16string& code) {
    const std::wstring text = Platform::ToWide(code);
    EXCEPINFO info{};
    return SUCCEEDED(parse_->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, &info));
  }
  // The value of an expression as the host reads script values.
  ScriptValue Eval(const std::u16string& expression) {
    const std::wstring text = Platform::ToWide(expression);
    Variant value;
    EXCEPINFO info{};
    if (FAILED(parse_->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISEXPRESSION,
                                       value.Get(), &info)))
      return ScriptValue::String(u"<script error: " + site_->lastError + u">");
    return FromVariant(*value);
  }
  std::u16string EvalText(const std::u16string& expression) {
    const ScriptValue value = Eval(expression);
    return value.IsString() ? value.AsString() : u"<not a string>";
  }

  // Serves the window's messages (the worker's calls back into the script arrive there) until `done`.
  template <typename Done>
  static bool PumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
  }

  CBSDialog* dialog_ = nullptr;
  ComPtr<IDispatch> external_;
  std::unique_ptr<ScriptSite> site_;
  ComPtr<IActiveScript> engine_;
  ComPtr<IActiveScriptParse> parse_;
};

// What each kind of script value becomes in the command, and what the script gets back.
TEST_F(BridgeScript, CallcCarriesTheScriptsValuesBothWays) {
  EXPECT_EQ(EvalText(u"external.callc('describe', '张三 Zhang', 42, true, null)"),
            u"8:张三 Zhang|3:42|11:true|1:");
  EXPECT_EQ(EvalText(u"external.callc('describe', '', false, -7)"), u"8:|11:false|3:-7|0:");  // a missing one is empty
  const char16_t* const values[] = {u"'网银助手 \"引号\" \\\\ <b>'", u"2147483647", u"-1", u"1.5", u"true", u"false", u"null"};
  for (const char16_t* value : values) {
    const std::u16string e = value;
    EXPECT_EQ(Eval(u"external.callc('echo', " + e + u") === " + e).AsBool(), true) << Platform::ToUtf8(e);
  }
  EXPECT_EQ(EvalText(u"typeof external.callc('echo')"), u"undefined");
  EXPECT_EQ(EvalText(u"typeof external.callc('no_such_command', 1)"), u"undefined");
  EXPECT_EQ(Eval(u"external.callc('on_ui_thread')").AsBool(), true);
}

// The page's mistakes neither reach the command as something else nor break the bridge.
TEST_F(BridgeScript, WrongArgumentCountsAndTypesAnswerNothing) {
  EXPECT_EQ(EvalText(u"typeof external.callc()"), u"undefined");
  EXPECT_EQ(EvalText(u"typeof external.callc(5, 'a')"), u"undefined");  // a name that is no string
  EXPECT_EQ(EvalText(u"external.callc('describe', 'a', 'b', 'c', 'd', 'too many')"), u"8:a|8:b|8:c|8:d");
  EXPECT_EQ(EvalText(u"try { external.no_such_method(); 'called' } catch (e) { 'refused' }"), u"refused");
  EXPECT_EQ(EvalText(u"typeof external.asyncallc()"), u"undefined");
  // A callback that is no function: the command runs, and nothing is called back.
  EXPECT_TRUE(Run(u"external.asyncallc('not a function', 'echo', 1); external.asyncallc(null, 'echo', 2);"));
  EXPECT_EQ(EvalText(u"external.callc('echo', 'still answering')"), u"still answering");
}

// asyncallc and asyncalld: the command runs on a worker, and the script's callback runs on the window's
// thread with the command's answer; asyncallc's units in the order they were sent.
TEST_F(BridgeScript, AsyncCallsAnswerThroughTheScriptsCallbackOnTheWindowsThread) {
  ASSERT_TRUE(Run(u"var answers = [], threads = [];\n"
                  u"function answered(value) {\n"
                  u"  answers.push(value);\n"
                  u"  threads.push(external.callc('on_ui_thread'));\n"
                  u"}\n"
                  u"external.asyncallc(function (v) { answered(v); }, 'echo', '第一');\n"
                  u"external.asyncallc(function (v) { answered(v); }, 'echo', 2);\n"
                  u"external.asyncallc(function (v) { answered(v); }, 'on_ui_thread');\n"))
      << Platform::ToUtf8(site_->lastError);
  ASSERT_TRUE(PumpUntil([&] { return Eval(u"answers.length").AsI4() == 3; }));
  EXPECT_EQ(EvalText(u"answers.join(',')"), u"第一,2,false");  // the command itself ran on the worker
  EXPECT_EQ(EvalText(u"threads.join(',')"), u"true,true,true");

  ASSERT_TRUE(Run(u"var own = null; external.asyncalld(function (v) { own = v; }, 'describe', 'x', 3);"));
  ASSERT_TRUE(PumpUntil([&] { return Eval(u"own !== null").AsBool(); }));
  EXPECT_EQ(EvalText(u"own"), u"8:x|3:3|0:|0:");
}

// getCom makes a COM object for the script by programmatic id or class id, and null for anything else.
TEST_F(BridgeScript, GetComGivesTheScriptAnObjectOrNull) {
  EXPECT_EQ(Eval(u"var d = external.getCom('Scripting.Dictionary'); d.Add('键', 1); d.Count").AsI4(), 1);
  EXPECT_EQ(Eval(u"external.getCom('{EE09B103-97E0-11CF-978F-00A02463E06F}').Count").AsI4(), 0);
  for (const char16_t* nothing : {u"'No.Such.Object'", u"42", u"''", u"'{00000000-0000-0000-0000-000000000000}'"})
    EXPECT_EQ(Eval(u"external.getCom(" + std::u16string(nothing) + u") === null").AsBool(), true);
}

}  // namespace
}  // namespace Kestrilon::UI
