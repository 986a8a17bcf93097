#pragma once
// CBSDialog: the dialog host on GTK and WebKit (private to the window folder).
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "ui/assistant_notify.h"
#include "ui/glib_owners.h"
#include "ui/window.h"

namespace Kestrilon::UI {

// The status of a page call that needs the page's answer while the page's script is blocked in a
// synchronous callc (the call cannot be made while an input-synchronous call is dispatched).
inline constexpr HRESULT RPC_E_CANTCALLOUT_ININPUTSYNCCALL = static_cast<HRESULT>(0x8001010Du);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);

class CBSDialog;

// A page object (a script function or object) the host holds as a VT_DISPATCH value. The page keeps it
// alive until the host lets go; the release is carried to the user-interface thread, unless it went to
// the page already with a call.
class PageObject : public IScriptObject {
 public:
  PageObject(std::weak_ptr<CBSDialog> dialog, std::string id) : dialog_(std::move(dialog)), id_(std::move(id)) {}
  ~PageObject() override;
  const std::string& Id() const { return id_; }
  bool BelongsTo(const CBSDialog* dialog) const;
  // The page lets go of it after the call under way: nothing is left to release.
  void ReleasedWithCall() { releasedWithCall_ = true; }

 private:
  std::weak_ptr<CBSDialog> dialog_;
  std::string id_;
  std::atomic<bool> releasedWithCall_{false};
};

// The callback of one asyncallc or asyncalld: calling it answers the page's message (its reply), so
// the answer needs no script evaluation of its own and no release afterwards.
class PageCallback final : public PageObject {
 public:
  PageCallback(std::weak_ptr<CBSDialog> dialog, std::string id, WebKitScriptMessageReply* reply);
  ~PageCallback() override;
  // The reply, once (null afterwards); it is used and dropped on the user-interface thread.
  ScriptMessageReplyPtr TakeReply() { return ScriptMessageReplyPtr(reply_.exchange(nullptr)); }

 private:
  std::atomic<WebKitScriptMessageReply*> reply_;
};

class CBSDialog final : public IBSDialog, public std::enable_shared_from_this<CBSDialog> {
 public:
  explicit CBSDialog(const BSDialogParams& params);
  ~CBSDialog() override;
  bool Create(const BSDialogParams& params);
  // Destroys the window if it still exists; afterwards every script operation fails.
  void Close();

  WindowHandle GetWindowHandle() override;
  int32_t ResizeToContent(int32_t width, int32_t height) override;
  HRESULT CallScriptFunction(std::u16string_view name, const ScriptValue* args, uint32_t count,
                             ScriptValue* result) override;
  HRESULT SetScriptVariable(std::u16string_view name, const ScriptValue& value) override;
  HRESULT GetScriptVariable(std::u16string_view name, ScriptValue& value) override;
  HRESULT ExecScript(std::u16string_view script) override;
  // Calls the callback's own `call` member with `args` (platform order); any thread. From another thread
  // it returns once the call is handed to the user-interface thread, in order with the later page calls.
  HRESULT InvokeScriptCallback(const ScriptValue& callback, const ScriptValue* args, uint32_t count);

  // Runs the command handler with name, a2 .. a5 on the calling thread; a handler that throws answers empty.
  void RunCommand(const ScriptValue (&args)[5], ScriptValue& result);
  WebKitWebView* View() const { return view_; }

  // Requests of the page (user-interface thread). An asynchronous call with a callback comes with the
  // reply that answers it.
  void OnCallRequest(WebKitURISchemeRequest* request);
  void OnScriptMessage(const std::string& json, WebKitScriptMessageReply* reply = nullptr);
  // Releases a page reference (user-interface thread).
  void ReleasePageObject(const std::string& id);

 private:
  struct PageCall;
  // A callc command: its request stays open until the command has run on its own thread.
  struct PendingCommand {
    GObjectPtr<WebKitURISchemeRequest> request;
    ScriptValue args[5];
    ScriptValue result;
  };
  using Completion = std::function<void(HRESULT, const nlohmann::json& result)>;

  // Runs `script` in the page: at once, or queued while the page is blocked in callc; `needsAnswer`
  // calls fail then instead. The completion runs on the user-interface thread; without one the page
  // sends no answer back.
  void RunPageScript(std::string script, bool needsAnswer, Completion done);
  // The same from any thread, waiting for the completion. On the user-interface thread a call queued
  // behind a blocked page returns at once.
  HRESULT RunPageScriptAndWait(std::string script, bool needsAnswer, nlohmann::json* result);
  // Answers an asynchronous call with `answer` (the callback's call, as JSON text): at once, or queued in
  // order with the page calls while the page is blocked in callc.
  void AnswerPageCall(ScriptMessageReplyPtr reply, std::string answer);
  void SendAnswer(WebKitScriptMessageReply* reply, std::string answer);
  void FlushQueuedPageCalls();
  void FailQueuedPageCalls();  // the dialog is going
  void FinishCommand(PendingCommand& call);  // answers the page (user-interface thread)
  nlohmann::json EncodeForPage(const ScriptValue& value) const;
  ScriptValue DecodeFromPage(const nlohmann::json& tagged);
  bool IsOwnPage() const;

  // Creation, in this order.
  void CreateWindow(const BSDialogParams& params);
  void CreateView();
  void ConnectViewSignals();

  void OnLoadFinished();
  void ResizeToContentAsync(int32_t width, int32_t height, std::function<void(int32_t)> done);
  void CentreWindow(int width, int height);
  double PageScale() const;
  GdkRectangle MonitorWorkArea() const;
  double FittingZoom(double screenWidth, double screenHeight) const;
  void OnElementClick(const std::string& id);
  void OnTitlePressed();
  void OnWindowDestroyed();
  void OnDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gboolean* handled);
  void OnDecideResponse(WebKitResponsePolicyDecision* decision, gboolean* handled);
  gboolean OnLoadFailed(const char* uri, const GError* error);
  void OpenNewWindowAddress(const char* uri);

  static gboolean KeyPressThunk(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean ButtonPressThunk(GtkWidget*, GdkEventButton* event, gpointer self);

  CommandCallback commandCallback_;
  MessageCallback messageCallback_;
  std::function<MenuHandle(IBSDialog*)> menuProvider_;
  MenuHandle menu_ = 0;
  int32_t autoSize_ = 1;
  int32_t maxWidth_ = 0;
  int32_t maxHeight_ = 0;
  bool captioned_ = true;
  int requestedWidth_ = 0;   // the size last given to the window
  int requestedHeight_ = 0;

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GObjectPtr<GCancellable> cancellable_;  // cancels the page scripts still running when the dialog goes
  GObjectPtr<JSCContext> answerContext_;  // where the answers to the page's calls are made into values
  GdkEventPtr lastButtonPress_;
  std::atomic<WindowHandle> windowHandle_{0};
  std::atomic<bool> closed_{false};

  std::u16string currentUrl_;   // normalised; empty until the first document completed
  bool documentReady_ = false;  // stands for the stored document object
  bool hostLoadPending_ = false;  // the page the host itself asked for has not committed yet
  int pageBlocked_ = 0;         // synchronous callc calls in progress (user-interface thread)
  std::deque<std::unique_ptr<PageCall>> queuedCalls_;
  std::vector<std::string> pendingReleases_;        // page references let go of, not yet released in the page
  bool releaseFlushPosted_ = false;                 // a flush of releases no call carried is due
  std::unique_ptr<NotifyReceiver> notifyReceiver_;  // "AssistantNotify" from other processes

  // Calls from other threads waiting for the user-interface thread; failed when the dialog closes.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    HRESULT status = Platform::E_FAIL;
    nlohmann::json result;
  };
  std::mutex waitersMutex_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

// The dialog whose view this is, or null.
CBSDialog* DialogOfView(WebKitWebView* view);
// The process's web context: res:// scheme, automation when allowed.
WebKitWebContext* SharedWebContext();

}  // namespace Kestrilon::UI
