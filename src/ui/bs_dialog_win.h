#pragma once
// CBSDialog: the dialog host on Windows, a window whose whole client area is the browser control in our
// own container (private to the window folder).
#include <memory>
#include <string>

#include "ui/window.h"
#include "ui/browser_site_win.h"
#include "ui/external_object_win.h"

namespace Kestrilon::UI {

// The class of the dialogs' windows, by which other processes find them.
inline constexpr wchar_t kDialogWindowClass[] = L"KestrilonAssistantDialog";
// The registered message "AssistantNotify", which other processes send the dialogs.
UINT AssistantNotifyMessage();

// The cross-thread script call: sent to the dialog's window, wParam the operation, lParam the request.
inline constexpr UINT kMessageScriptCall = WM_USER + 1;

class CBSDialog final : public IBSDialog,
                        public IBrowserSiteOwner,
                        public IExternalHandler,
                        public std::enable_shared_from_this<CBSDialog> {
 public:
  explicit CBSDialog(const BSDialogParams& params);
  ~CBSDialog() override;
  bool Create(const BSDialogParams& params);
  // Destroys the window if it still exists; afterwards every script operation fails.
  void Close();

  // IBSDialog
  WindowHandle GetWindowHandle() override;
  int32_t ResizeToContent(int32_t width, int32_t height) override;
  HRESULT CallScriptFunction(std::u16string_view name, const ScriptValue* args, uint32_t count,
                             ScriptValue* result) override;
  HRESULT SetScriptVariable(std::u16string_view name, const ScriptValue& value) override;
  HRESULT GetScriptVariable(std::u16string_view name, ScriptValue& value) override;
  HRESULT ExecScript(std::u16string_view script) override;
  // Calls the callback's own `call` member with `args` (platform order); any thread.
  HRESULT InvokeScriptCallback(const ScriptValue& callback, const ScriptValue* args, uint32_t count);
  // Runs the command handler with name, a2 .. a5 on the calling thread; a handler that throws answers empty.
  void RunCommand(const ScriptValue (&args)[5], ScriptValue& result);

  // Keyboard messages of the loop go to the browser first; true when it took the message.
  bool TranslateKey(MSG* message);
  // The page elements the host handles itself (user-interface thread).
  void OnElementClick(const std::u16string& id);
  void OnTitlePressed(const std::u16string& pressedId);

  // IBrowserSiteOwner
  HWND SiteWindow() override { return window_; }
  IDispatch* ExternalObjectForPage() override;
  bool BeforeNavigate(std::u16string_view url, bool topLevel) override;
  void DocumentComplete(std::u16string_view url, bool topLevel) override;
  void NewWindow(std::u16string_view url) override;
  // IExternalHandler
  bool BridgeAllowed() override;
  void Callc(const ScriptValue (&args)[5], ScriptValue& result) override;
  void AsyncCall(bool queued, ScriptValue callback, ScriptValue (&&args)[5]) override;

  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  struct ScriptRequest;
  HRESULT OnUserInterfaceThread(int operation, ScriptRequest& request);
  HRESULT RunScriptRequest(int operation, ScriptRequest& request);
  HRESULT CallOnPage(std::u16string_view name, const ScriptValue* args, uint32_t count, ScriptValue* result);
  HRESULT PutOnPage(std::u16string_view name, const ScriptValue& value);
  HRESULT GetFromPage(std::u16string_view name, ScriptValue& value);
  HRESULT ExecOnPage(std::u16string_view script);
  HRESULT CallbackOnPage(const ScriptValue& callback, const ScriptValue* args, uint32_t count);
  void ConnectElementEvents();
  void CentreWindow();
  void OnWindowDestroyed();
  bool IsOwnPage(std::u16string_view url) const;

  CommandCallback commandCallback_;
  MessageCallback messageCallback_;
  std::function<MenuHandle(IBSDialog*)> menuProvider_;
  MenuHandle menu_ = 0;
  int32_t autoSize_ = 1;
  int32_t maxWidth_ = 0;
  int32_t maxHeight_ = 0;
  bool captioned_ = true;
  HICON icon_ = nullptr;

  HWND window_ = nullptr;
  DWORD uiThread_ = 0;
  std::u16string modulePath_;    // the program file whose resources are the own pages
  std::u16string hostAddress_;   // the address the host itself loads
  BrowserSite* site_ = nullptr;  // one reference, released when the window goes
  ExternalObject* external_ = nullptr;
  ComPtr<IDispatch> document_;   // empty until the first document completed
  std::u16string currentUrl_;    // normalised; empty until the first document completed
};

}  // namespace Kestrilon::UI
