// The dialog host on Windows: the window, the browser control in our own container, the page's
// window.external and the script calls into the page.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/registry/registry.h"  // before the system headers, whose macros share its names
#include "platform/text/text.h"
#include "ui/external_async_thread.h"
#include "ui/window.h"
#include "ui/window_system_win.h"
#include "ui/bs_dialog_win.h"
#include "ui/page_resources_win.h"
#include "ui/script_variant_win.h"

#include <mshtml.h>

namespace Kestrilon::UI {
namespace {

// The live dialogs, which own their hosts; OpenDialogs lists their interfaces in creation order.
std::vector<std::shared_ptr<CBSDialog>>& Dialogs() {
  // Holds one shared_ptr per live dialog, so the dialog stays alive until DestroyBSDialog erases
  // it. The vector is static and is reached only through this function.
  static std::vector<std::shared_ptr<CBSDialog>> dialogs;
  return dialogs;
}
// Holds raw interface pointers to dialogs whose windows still exist. OnWindowDestroyed removes
// each entry and posts the quit message when the list becomes empty, so closing the last open
// dialog ends the message loop.
std::vector<IBSDialog*>& OpenDialogList() {
  static std::vector<IBSDialog*> open;
  return open;
}

// Tells RunScriptRequest which field of the ScriptRequest to use. The value travels as the WPARAM
// of kMessageScriptCall when the call comes from another thread.
enum ScriptOperation : int {
  kCallScriptFunction = 1,
  kInvokeScriptCallback = 2,
  kSetScriptVariable = 3,
  kGetScriptVariable = 4,
  kExecScript = 5,
};

// A page event handler (document.onclick and the like): the browser calls its default member.
class ElementEvent final : public IDispatch {
 public:
  // The reference count starts at 1, and the creator's ComPtr in install owns that first
  // reference.
  explicit ElementEvent(std::function<void()> handler) : handler_(std::move(handler)) {}
  ::HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // Only IUnknown and IDispatch are answered, and each success adds a reference for the caller.
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    // The object deletes itself when its last reference is released. The handler it holds goes
    // with it.
    if (left == 0) delete this;
    return left;
  }
  ::HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    // There is no type information; the browser reaches the handler only through DISPID_VALUE.
    if (count) *count = 0;
    return S_OK;
  }
  ::HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    // The browser calls the handler object's default member when the event fires. Any other DISPID
    // is accepted and ignored.
    if (id == DISPID_VALUE) handler_();
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
  std::function<void()> handler_;
};

// Returns an empty string for a null element or for an element without an id.
std::u16string ElementId(IHTMLElement* element) {
  BString id;
  if (element) element->get_id(id.Receive());
  return id.Text();
}

// The page's event being handled, and the element it is reported for.
bool CurrentEvent(IDispatch* document, ComPtr<IHTMLEventObj>& event, ComPtr<IHTMLElement>& source) {
  // Follows document, its parent window, window.event and srcElement. The chain stops at the first
  // failed or null step and returns false. source is reset first, so a false result never leaves a
  // stale element behind.
  ComPtr<IHTMLDocument2> html;
  ComPtr<IHTMLWindow2> window;
  source.Reset();
  return QueryAs(document, IID_IHTMLDocument2, html) && SUCCEEDED(html->get_parentWindow(window.Put())) && window &&
         SUCCEEDED(window->get_event(event.Put())) && event && SUCCEEDED(event->get_srcElement(source.Put())) &&
         source;
}

// The id of `element` or of its nearest ancestor whose id `wanted` accepts; empty for none.
template <typename Wanted>
std::u16string FindElementId(IHTMLElement* element, Wanted wanted) {
  // Walks from the element up through get_parentElement until an id passes `wanted` or the root is
  // passed. Example: a click on an unnamed span inside the div "ui_close" tests "" (rejected),
  // then "ui_close" (accepted).
  ComPtr<IHTMLElement> current;
  Hold(current, element);
  while (current) {
    std::u16string id = ElementId(current.Get());
    if (wanted(id)) return id;
    ComPtr<IHTMLElement> parent;
    current->get_parentElement(parent.Put());
    Hold(current, parent.Get());
  }
  return {};
}

// These are the ids whose clicks OnElementClick handles. Any other id is ignored by the click
// handler.
bool IsHostElement(const std::u16string& id) {
  static const char16_t* const kIds[] = {u"ui_close", u"ui_quit", u"ui_maximize", u"ui_restore", u"ui_minimize",
                                         u"ui_menu"};
  return std::any_of(std::begin(kIds), std::end(kIds), [&](const char16_t* known) { return id == known; });
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Routes the class's messages to the CBSDialog stored in GWLP_USERDATA. Messages before
// WM_NCCREATE, and those after OnWindowDestroyed clears the slot, go to DefWindowProcW.
LRESULT CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE carries the `this` passed as the last argument of CreateWindowExW. Storing it here
  // lets later creation messages reach the dialog.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* dialog = reinterpret_cast<CBSDialog*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!dialog) return ::DefWindowProcW(window, message, wParam, lParam);
  return dialog->HandleMessage(window, message, wParam, lParam);
}

// The static initialiser runs once per process, so the class is registered once. A failure is
// cached too, and every later Create fails without retrying.
bool RegisterDialogClass() {
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DialogProcedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kDialogWindowClass;
    return ::RegisterClassExW(&windowClass) != 0;
  }();
  return registered;
}

// The page needs Internet Explorer 9 or later: jQuery 3 runs on nothing older, and the page asks for the
// newest document mode.
constexpr int kBrowserControlFloor = 9;

// The browser control's major version as Internet Explorer records it (svcVersion from IE 10 on, whose
// Version reads 9.10 and 9.11); 0 when it records none.
int BrowserControlVersion() {
  // Reads Internet Explorer's registry key. A missing key gives 0, which Create treats as no known
  // version and lets through.
  Platform::RegistryKey key;
  if (Platform::RegistryKey::Open(Platform::RegistryRoot::LocalMachine, u"SOFTWARE\\Microsoft\\Internet Explorer",
                                  KEY_QUERY_VALUE, key) != ERROR_SUCCESS)
    return 0;
  // svcVersion is tried before Version, because the latter reads 9.x on IE 10 and 11. An empty or
  // unreadable value falls through to the next name.
  for (const std::u16string_view name : {u"svcVersion", u"Version"}) {
    std::u16string text;
    if (key.GetString(name, text) != ERROR_SUCCESS || text.empty()) continue;
    // Takes only the leading digits, so "11.0.9600" gives 11 and "9.11.9600" gives 9. The major <
    // 1000 test stops the accumulation before it can overflow on a long digit run.
    int major = 0;
    for (size_t i = 0; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && major < 1000; ++i)
      major = major * 10 + (text[i] - u'0');
    if (major > 0) return major;
  }
  return 0;
}

}  // namespace

// The arguments of a script call carried to the user-interface thread; it lives on the caller's stack.
struct CBSDialog::ScriptRequest {
  // All pointers and views refer to the caller's data, which stays valid because the caller blocks
  // in SendMessageW until the request has run. For kExecScript, `name` carries the script text.
  std::u16string_view name;
  const ScriptValue* args = nullptr;
  uint32_t count = 0;
  ScriptValue* result = nullptr;
  const ScriptValue* value = nullptr;
};

// maxWidth_ and maxHeight_ start as the requested size, so ResizeToContent never grows the window
// beyond it. A value of 0 or less means no limit.
CBSDialog::CBSDialog(const BSDialogParams& params)
    : commandCallback_(params.commandCallback),
      messageCallback_(params.messageCallback),
      menuProvider_(params.menuProvider),
      menu_(params.menu),
      autoSize_(params.autoSize),
      maxWidth_(params.width),
      maxHeight_(params.height),
      captioned_(params.captioned != 0),
      modulePath_(ModuleFilePath(::GetModuleHandleW(nullptr))) {}

// Close tolerates a window that has already been destroyed, so the destructor may run after
// DestroyBSDialog or WM_DESTROY.
CBSDialog::~CBSDialog() { Close(); }

bool CBSDialog::Create(const BSDialogParams& params) {
  if (!RegisterDialogClass()) return false;
  // Records the creating thread. OnUserInterfaceThread compares against it to decide between a
  // direct call and SendMessageW.
  uiThread_ = ::GetCurrentThreadId();
  HMODULE module = ::GetModuleHandleW(nullptr);
  // The page address is chosen by priority: a numbered resource, then a named resource in this
  // module, then a plain URL. If none is given, the address stays empty and nothing is navigated.
  if (params.htmlResourceId) {
    hostAddress_ = PageResourceAddress(module, params.htmlResourceId);
  } else if (params.htmlResourceName) {
    hostAddress_ = ResourceAddress(modulePath_, params.htmlResourceName);
  } else if (params.url) {
    hostAddress_ = params.url;
  }

  // Below the floor the page would stay blank: the customer is told what to update instead, and no
  // window opens.
  if (const int version = BrowserControlVersion(); version > 0 && version < kBrowserControlFloor) {
    const MessageText caption = params.title ? MessageText(std::u16string(params.title)) : MessageText(IDS_APP_TITLE);
    ShowMessage(u"本程序的界面需要 Internet Explorer 9 或更高版本，本机的 Internet Explorer 版本为 " +
                    Platform::ToUtf16(std::to_string(version)) +
                    u"。请先通过 Windows 更新或从微软网站将 Internet Explorer 升级到 9 或更高版本（Windows 7 可升级到 "
                    u"Internet Explorer 11），然后再运行本程序。",
                u"需要更新 Internet Explorer", caption, kIconError);
    return false;
  }

  // A captioned window gets the system caption. A window that does not size itself (autoSize_ 0)
  // can also be resized and maximised by the user.
  DWORD style = WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_MINIMIZEBOX;
  if (captioned_) style |= WS_CAPTION | DS_MODALFRAME;
  if (autoSize_ == 0) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  // Negative sizes become 0. The window is created at 0,0 and DocumentComplete centres it after
  // the first page has sized it.
  const int width = params.width > 0 ? params.width : 0, height = params.height > 0 ? params.height : 0;
  // Passing `this` as the creation parameter is what DialogProcedure stores on WM_NCCREATE.
  window_ = ::CreateWindowExW(WS_EX_APPWINDOW, kDialogWindowClass, params.title ? reinterpret_cast<const wchar_t*>(params.title) : L"",
                              style, 0, 0, width, height, reinterpret_cast<HWND>(params.parent), nullptr, module, this);
  if (!window_) return false;

  if (params.icon) {
    icon_ = ::LoadIconW(module, MAKEINTRESOURCEW(params.icon));
    if (icon_) {
      ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
      ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    }
  }
  // The external object and the site are created only after the window exists, because the site
  // embeds the browser into window_. Both are released in OnWindowDestroyed.
  external_ = new ExternalObject(this);
  site_ = new BrowserSite(this);
  // "AssistantNotify" and copied data may come from processes of lower integrity.
  Platform::AllowMessageFromLowerIntegrity(window_, AssistantNotifyMessage());
  Platform::AllowMessageFromLowerIntegrity(window_, WM_COPYDATA);
  if (!site_->Embed()) {
    // No browser control on this system: there is no dialog without its page.
    ::DestroyWindow(window_);
    return false;
  }
  if (!hostAddress_.empty()) site_->Navigate(hostAddress_);
  return true;
}

void CBSDialog::Close() {
  // Destroying the window runs OnWindowDestroyed through WM_DESTROY. The direct call that follows
  // then finds everything already released and only repeats null-checked steps, so Close can be
  // called any number of times.
  if (window_ && ::IsWindow(window_)) ::DestroyWindow(window_);  // its destruction lets go of the rest
  OnWindowDestroyed();
}

void CBSDialog::OnWindowDestroyed() {
  if (site_) {
    // The site is closed before the last reference is dropped. The exchange nulls the member
    // first, so a re-entrant call sees it as already gone.
    site_->Close();
    std::exchange(site_, nullptr)->Release();
  }
  if (external_) {
    // Detach cuts the external object's link to the dialog, so references the page still holds can
    // no longer reach it.
    external_->Detach();
    std::exchange(external_, nullptr)->Release();
  }
  // Every script call checks document_ and fails with E_POINTER once it is reset here.
  document_.Reset();
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    window_ = nullptr;
  }
  // A dialog appears in the list at most once, so only its first destruction path removes it and
  // possibly posts the quit message.
  auto& open = OpenDialogList();
  const auto it = std::find(open.begin(), open.end(), static_cast<IBSDialog*>(this));
  if (it != open.end()) {
    open.erase(it);
    if (open.empty()) ::PostQuitMessage(0);
  }
}

WindowHandle CBSDialog::GetWindowHandle() { return reinterpret_cast<WindowHandle>(window_); }

bool CBSDialog::TranslateKey(MSG* message) {
  // Only keyboard messages aimed at this window or one of its children are offered to the browser
  // control's accelerator handling.
  return site_ && window_ && (message->hwnd == window_ || ::IsChild(window_, message->hwnd)) &&
         site_->TranslateKey(message);
}

// ---- The page's bridge ----

IDispatch* CBSDialog::ExternalObjectForPage() {
  // Returns an added reference for the caller, or null once the dialog has been torn down.
  if (!external_) return nullptr;
  external_->AddRef();
  return external_;
}

bool CBSDialog::IsOwnPage(std::u16string_view url) const { return IsOwnPageAddress(url, modulePath_); }

// Uses the browser's current location, not currentUrl_, so the check applies to whatever document
// is showing right now.
bool CBSDialog::BridgeAllowed() {
  if (!site_ || !site_->Browser()) return false;
  BString location;
  if (FAILED(site_->Browser()->get_LocationURL(location.Receive()))) return false;
  return IsOwnPage(location.Text());
}

// Runs the command on the calling thread and returns its result to the page synchronously.
void CBSDialog::Callc(const ScriptValue (&args)[5], ScriptValue& result) { RunCommand(args, result); }

void CBSDialog::AsyncCall(bool queued, ScriptValue callback, ScriptValue (&&args)[5]) {
  // The work item holds shared_from_this(), keeping the dialog alive until the asynchronous call
  // and its callback finish, even if the window closes meanwhile.
  Model::PostAsyncWork(
      std::make_unique<Model::ExternalAsyncThread>(queued, shared_from_this(), std::move(callback), std::move(args)));
}

void CBSDialog::RunCommand(const ScriptValue (&args)[5], ScriptValue& result) {
  // With no command handler, `result` is left as the caller passed it.
  if (!commandCallback_) return;
  try {
    // args[0] is the command name and the other four are its arguments, passed in order.
    commandCallback_(result, this, args[0], args[1], args[2], args[3], args[4]);
  } catch (...) {
    // A handler that throws leaves an empty value, never a partly written result.
    result = ScriptValue();
  }
}

// ---- Navigation ----

bool CBSDialog::BeforeNavigate(std::u16string_view url, bool topLevel) {
  // A true result cancels the navigation and false lets it proceed. The own-page test uses the
  // module path, so resource pages of this program count as own.
  const bool own = IsOwnPage(url);
  if (!topLevel) {
    // A frame of another origin is never loaded in the program's window, so no page of another origin
    // shares the window with the bridge. about:blank frames belong to the page that made them.
    return !own && !StartsWithIgnoringCase(url, u"about:blank");
  }
  // Fragment links and reloads of the page itself never navigate.
  if (SamePageAddress(currentUrl_, NormalizeUrl(url))) return true;
  // The program's own pages and the exact host address load normally in the window.
  if (own || url == hostAddress_) return false;
  // Anything else would replace the program's page with no way back: it opens in the browser instead.
  NewWindow(url);
  // The navigation is cancelled after handing the address on, so the dialog keeps its page.
  return true;
}

void CBSDialog::NewWindow(std::u16string_view url) {
  // Only http and https addresses are handed to OpenNewWindow. Any other scheme is silently
  // dropped.
  if (StartsWithIgnoringCase(url, u"http://") || StartsWithIgnoringCase(url, u"https://")) OpenNewWindow(std::u16string(url));
}

void CBSDialog::DocumentComplete(std::u16string_view url, bool topLevel) {
  // Frame completions are ignored, because only the top-level document has the host's elements and
  // size.
  if (!topLevel || !site_) return;
  // currentUrl_ is empty only before the first completed document, so `first` must be read before
  // it is set below.
  const bool first = currentUrl_.empty();
  site_->Document(document_);
  // Handlers are connected again on each completed document, because a new document does not carry
  // the old one's handlers.
  ConnectElementEvents();
  if (autoSize_ == 1) ResizeToContent(-1, -1);
  // Centring comes after the resize, so the window is centred at its final size, and only on the
  // first page so later navigations do not move it.
  if (first) CentreWindow();
  currentUrl_ = NormalizeUrl(url);
}

void CBSDialog::CentreWindow() {
  RECT window{}, over{};
  ::GetWindowRect(window_, &window);
  HWND owner = ::GetWindow(window_, GW_OWNER);
  if (!owner || !::GetWindowRect(owner, &over)) ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &over, 0);
  const int width = window.right - window.left, height = window.bottom - window.top;
  ::SetWindowPos(window_, nullptr, over.left + (over.right - over.left - width) / 2,
                 over.top + (over.bottom - over.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- The page elements the host handles ----

void CBSDialog::ConnectElementEvents() {
  ComPtr<IHTMLDocument2> html;
  if (!QueryAs(document_.Get(), IID_IHTMLDocument2, html)) return;
  // The handlers hold only a weak reference, so the page's handler objects never keep the dialog
  // alive. A handler firing after the dialog is gone does nothing.
  std::weak_ptr<CBSDialog> self = weak_from_this();
  auto handler = [self](auto action) {
    return [self, action] {
      auto dialog = self.lock();
      ComPtr<IHTMLEventObj> event;
      ComPtr<IHTMLElement> source;
      // document_ is checked again at run time, because it is reset when the window is destroyed
      // while the page may still fire events.
      if (dialog && dialog->document_ && CurrentEvent(dialog->document_.Get(), event, source))
        action(*dialog, event.Get(), source.Get());
    };
  };
  // Wraps `run` in an ElementEvent and stores it as a VT_DISPATCH through the given setter. The
  // local ComPtr drops its own reference when install returns.
  auto install = [&](auto* target, auto put, std::function<void()> run) {
    ComPtr<IDispatch> object;
    *object.Put() = new ElementEvent(std::move(run));
    VARIANT value;
    value.vt = VT_DISPATCH;
    value.pdispVal = object.Get();
    (target->*put)(value);
  };
  // A click on a host element or inside one.
  install(html.Get(), &IHTMLDocument2::put_onclick, handler([](CBSDialog& dialog, IHTMLEventObj*, IHTMLElement* element) {
            // The search climbs ancestors, so a click on an icon inside a "ui_close" element still
            // counts.
            const std::u16string id = FindElementId(element, IsHostElement);
            if (!id.empty()) dialog.OnElementClick(id);
          }));
  // A press on the title bar or inside it moves the window.
  install(html.Get(), &IHTMLDocument2::put_onmousedown,
          handler([](CBSDialog& dialog, IHTMLEventObj*, IHTMLElement* element) {
            // The ancestor search only decides that the press is inside the title bar. The pressed
            // element's own id is what OnTitlePressed uses to tell a button from the bar.
            const bool inTitle = !FindElementId(element, [](const std::u16string& id) { return id == u"ui_title"; }).empty();
            if (inTitle) dialog.OnTitlePressed(ElementId(element));
          }));
  // A link is never dragged out of the window.
  install(html.Get(), &IHTMLDocument2::put_ondragstart,
          handler([](CBSDialog&, IHTMLEventObj* event, IHTMLElement* element) {
            BString tag;
            // The tag name is compared in both cases. Setting returnValue to false cancels the
            // drag.
            if (SUCCEEDED(element->get_tagName(tag.Receive())) && (tag.Text() == u"A" || tag.Text() == u"a")) {
              VARIANT no;
              no.vt = VT_BOOL;
              no.boolVal = VARIANT_FALSE;
              event->put_returnValue(no);
            }
          }));
  // Every resize of the page's body sizes the window again.
  ComPtr<IHTMLElement> body;
  ComPtr<IHTMLElement2> resizable;
  // Sizing on body resize is wired only in auto-size mode 1, the same mode in which
  // DocumentComplete sizes the window.
  if (autoSize_ == 1 && SUCCEEDED(html->get_body(body.Put())) && QueryAs(body.Get(), IID_IHTMLElement2, resizable)) {
    install(resizable.Get(), &IHTMLElement2::put_onresize, [self] {
      if (auto dialog = self.lock()) dialog->ResizeToContent(-1, -1);
    });
  }
}

void CBSDialog::OnTitlePressed(const std::u16string& pressedId) {
  // A button inside the title bar (an element with an id of its own) does not move the window.
  if (!window_ || (!pressedId.empty() && pressedId != u"ui_title")) return;
  // ReleaseCapture followed by a posted WM_NCLBUTTONDOWN on HTCAPTION at the screen cursor
  // position starts the system's move loop, as if the real caption had been dragged.
  POINT cursor{};
  ::GetCursorPos(&cursor);
  ::ReleaseCapture();
  ::PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

void CBSDialog::OnElementClick(const std::u16string& id) {
  // Holds the dialog, because the command callback below, or a menu command sent during
  // TrackPopupMenu, may destroy it.
  auto keep = shared_from_this();
  if (id == u"ui_close") {
    // The dialog's cancel operation, which does nothing.
  } else if (id == u"ui_quit") {
    ::PostQuitMessage(0);
  } else if (id == u"ui_maximize") {
    ::ShowWindow(window_, SW_MAXIMIZE);
  } else if (id == u"ui_restore") {
    ::ShowWindow(window_, SW_RESTORE);
  } else if (id == u"ui_minimize") {
    ::ShowWindow(window_, SW_MINIMIZE);
  } else if (id == u"ui_menu") {
    // A menu provider overrides the fixed menu handle. The chosen command comes back to window_ as
    // WM_COMMAND and is forwarded to messageCallback_ as kMessageCommand.
    HMENU menu = reinterpret_cast<HMENU>(menuProvider_ ? menuProvider_(this) : menu_);
    if (menu && window_) {
      POINT cursor{};
      ::GetCursorPos(&cursor);
      ::TrackPopupMenu(menu, TPM_LEFTBUTTON, cursor.x, cursor.y, 0, window_, nullptr);
    }
  } else {
    // Ids outside the host list send no ui_notify.
    return;
  }
  // Every handled host element, including "ui_close", is reported to the command handler as the
  // command "ui_notify" with the element's id.
  if (commandCallback_) {
    ScriptValue ignored;
    commandCallback_(ignored, this, ScriptValue::String(u"ui_notify"), ScriptValue::String(id), ScriptValue(),
                     ScriptValue(), ScriptValue());
  }
}

int32_t CBSDialog::ResizeToContent(int32_t width, int32_t height) {
  // A negative HRESULT is returned through the int32_t result when there is no window or no
  // measurable body.
  if (!window_) return E_POINTER;
  // A width or height of 0 or less is measured from the body's scroll size, one dimension at a
  // time. Callers pass -1, -1 to measure both.
  if (width <= 0 || height <= 0) {
    ComPtr<IHTMLDocument2> html;
    if (!QueryAs(document_.Get(), IID_IHTMLDocument2, html)) return E_POINTER;
    ComPtr<IHTMLElement> body;
    ComPtr<IHTMLElement2> measured;
    HRESULT status = html->get_body(body.Put());
    if (FAILED(status) || !QueryAs(body.Get(), IID_IHTMLElement2, measured)) return FAILED(status) ? status : E_POINTER;
    long scroll = 0;
    if (width <= 0) {
      if (FAILED(status = measured->get_scrollWidth(&scroll))) return status;
      width = scroll;
    }
    if (height <= 0) {
      if (FAILED(status = measured->get_scrollHeight(&scroll))) return status;
      height = scroll;
    }
  }
  // Room for the caption is added after measuring and before clamping. For example, a scroll
  // height of 300 becomes 328 (or 320), and a maxHeight_ of 310 then caps it at 310.
  if (captioned_) height += (kHostFlags & DOCHOSTUIFLAG_SCROLL_NO) ? 28 : 20;
  if (maxWidth_ > 0 && maxWidth_ < width) width = maxWidth_;
  if (maxHeight_ > 0 && maxHeight_ < height) height = maxHeight_;
  ::SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return S_OK;
}

// ---- Script calls into the page ----

HRESULT CBSDialog::OnUserInterfaceThread(int operation, ScriptRequest& request) {
  // On the user-interface thread the request runs directly. SendMessageW to its own window from
  // that thread would also work, but the direct call skips the message.
  if (::GetCurrentThreadId() == uiThread_) return RunScriptRequest(operation, request);
  // Copies window_ once, so the null test and the send use the same handle even if the window is
  // torn down concurrently.
  HWND window = window_;
  if (!window) return E_FAIL;
  // The request lives on this stack: SendMessage returns once the user-interface thread has run it.
  return static_cast<HRESULT>(
      ::SendMessageW(window, kMessageScriptCall, static_cast<WPARAM>(operation), reinterpret_cast<LPARAM>(&request)));
}

HRESULT CBSDialog::RunScriptRequest(int operation, ScriptRequest& request) {
  switch (operation) {
    // Each case checks the one pointer it needs and returns E_FAIL if it is null, so a malformed
    // request never dereferences null.
    case kCallScriptFunction: return CallOnPage(request.name, request.args, request.count, request.result);
    case kInvokeScriptCallback: return request.value ? CallbackOnPage(*request.value, request.args, request.count) : E_FAIL;
    case kSetScriptVariable: return request.value ? PutOnPage(request.name, *request.value) : E_FAIL;
    case kGetScriptVariable: return request.result ? GetFromPage(request.name, *request.result) : E_FAIL;
    case kExecScript: return ExecOnPage(request.name);
    default: return E_FAIL;
  }
}

HRESULT CBSDialog::CallScriptFunction(std::u16string_view name, const ScriptValue* args, uint32_t count,
                                      ScriptValue* result) {
  // The request stays on this stack for the duration of the blocking call.
  ScriptRequest request{name, args, count, result, nullptr};
  return OnUserInterfaceThread(kCallScriptFunction, request);
}

HRESULT CBSDialog::SetScriptVariable(std::u16string_view name, const ScriptValue& value) {
  ScriptRequest request{name, nullptr, 0, nullptr, &value};
  return OnUserInterfaceThread(kSetScriptVariable, request);
}

HRESULT CBSDialog::GetScriptVariable(std::u16string_view name, ScriptValue& value) {
  ScriptRequest request{name, nullptr, 0, &value, nullptr};
  return OnUserInterfaceThread(kGetScriptVariable, request);
}

HRESULT CBSDialog::ExecScript(std::u16string_view script) {
  ScriptRequest request{script, nullptr, 0, nullptr, nullptr};
  return OnUserInterfaceThread(kExecScript, request);
}

HRESULT CBSDialog::InvokeScriptCallback(const ScriptValue& callback, const ScriptValue* args, uint32_t count) {
  ScriptRequest request{{}, args, count, nullptr, &callback};
  return OnUserInterfaceThread(kInvokeScriptCallback, request);
}

namespace {

// The document's script object and the id of one of its members (system locale, as the page looks
// names up).
HRESULT ScriptMember(IDispatch* document, std::u16string_view name, ComPtr<IDispatch>& script, DISPID& id) {
  // Document.Script is the page's global script object, so `name` is looked up among the page's
  // globals.
  ComPtr<IHTMLDocument> html;
  if (!QueryAs(document, IID_IHTMLDocument, html)) return E_POINTER;
  HRESULT status = html->get_Script(script.Put());
  if (FAILED(status) || !script) return FAILED(status) ? status : E_POINTER;
  std::wstring member = Platform::ToWide(name);
  LPOLESTR names[] = {member.data()};
  return script->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
}

// The call's arguments as VARIANTs, in the order given (the platform's: the last argument first).
class VariantList {
 public:
  // Each ScriptValue is converted into its own VARIANT, and the destructor clears all of them,
  // releasing any strings or objects they hold.
  VariantList(const ScriptValue* args, uint32_t count) : values_(count) {
    for (uint32_t i = 0; i < count; ++i) ToVariant(args[i], &values_[i]);
  }
  ~VariantList() {
    for (auto& value : values_) ::VariantClear(&value);
  }
  VariantList(const VariantList&) = delete;
  VariantList& operator=(const VariantList&) = delete;
  // Returns null for zero arguments, matching a DISPPARAMS with no arguments.
  VARIANT* Data() { return values_.empty() ? nullptr : values_.data(); }
  UINT Count() const { return static_cast<UINT>(values_.size()); }

 private:
  std::vector<VARIANT> values_;
};

}  // namespace

HRESULT CBSDialog::CallOnPage(std::u16string_view name, const ScriptValue* args, uint32_t count, ScriptValue* result) {
  // Before the first document completes, and after teardown, there is no document and the call
  // fails.
  if (!document_) return E_POINTER;
  ComPtr<IDispatch> script;
  DISPID id = DISPID_UNKNOWN;
  HRESULT status = ScriptMember(document_.Get(), name, script, id);
  if (FAILED(status)) return status;
  VariantList list(args, count);
  DISPPARAMS params{list.Data(), nullptr, list.Count(), 0};
  Variant answer;
  // Called as a method, so a global that is not a function fails in Invoke and its status is
  // returned.
  status = script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, answer.Get(), nullptr, nullptr);
  // On failure, the caller's result is reset to empty rather than left as it was.
  if (result) *result = SUCCEEDED(status) ? FromVariant(*answer) : ScriptValue();
  return status;
}

HRESULT CBSDialog::PutOnPage(std::u16string_view name, const ScriptValue& value) {
  if (!document_) return E_POINTER;
  ComPtr<IDispatch> script;
  DISPID id = DISPID_UNKNOWN;
  HRESULT status = ScriptMember(document_.Get(), name, script, id);
  if (FAILED(status)) return status;
  VariantList list(&value, 1);
  DISPID named = DISPID_PROPERTYPUT;
  // IDispatch requires a property put to carry exactly one named argument with DISPID_PROPERTYPUT.
  DISPPARAMS params{list.Data(), &named, 1, 1};
  return script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

HRESULT CBSDialog::GetFromPage(std::u16string_view name, ScriptValue& value) {
  if (!document_) return E_POINTER;
  ComPtr<IDispatch> script;
  DISPID id = DISPID_UNKNOWN;
  HRESULT status = ScriptMember(document_.Get(), name, script, id);
  if (FAILED(status)) return status;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant answer;
  status = script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, answer.Get(), nullptr, nullptr);
  // `value` is written only on success, so on failure it keeps its earlier content.
  if (SUCCEEDED(status)) value = FromVariant(*answer);
  return status;
}

HRESULT CBSDialog::ExecOnPage(std::u16string_view script) {
  ComPtr<IHTMLDocument2> html;
  if (!QueryAs(document_.Get(), IID_IHTMLDocument2, html)) return E_POINTER;
  ComPtr<IHTMLWindow2> window;
  HRESULT status = html->get_parentWindow(window.Put());
  if (FAILED(status) || !window) return FAILED(status) ? status : E_POINTER;
  // The script runs through window.execScript as JavaScript, and its result is discarded.
  BString text(script), language(u"javascript");
  Variant ignored;
  return window->execScript(text.Get(), language.Get(), ignored.Get());
}

HRESULT CBSDialog::CallbackOnPage(const ScriptValue& callback, const ScriptValue* args, uint32_t count) {
  // The callback must hold a script object, because a value without an IDispatch fails with
  // E_POINTER.
  IDispatch* function = DispatchOf(callback);
  if (!function) return E_POINTER;
  wchar_t call[] = L"call";
  LPOLESTR names[] = {call};
  DISPID id = DISPID_UNKNOWN;
  // A callback without a "call" member is skipped.
  if (FAILED(function->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id))) return S_OK;
  VariantList list(args, count);
  DISPPARAMS params{list.Data(), nullptr, list.Count(), 0};
  // Uses the function's own "call" member, so the first argument of that call is the `this` value
  // seen by the callback.
  return function->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

// ---- Window messages ----

LRESULT CBSDialog::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE comes before CreateWindowExW returns, so window_ is set early enough for the
  // creation messages that follow.
  if (!window_ && message == WM_NCCREATE) window_ = window;  // before CreateWindowExW returns
  switch (message) {
    case WM_SIZE:
      if (site_) {
        // The browser control fills the client area, whose new size comes in lParam.
        RECT area{0, 0, LOWORD(lParam), HIWORD(lParam)};
        site_->Resize(area);
      }
      return 0;
    case WM_CLOSE: {
      // Holds the dialog because the close callback may destroy it. The window is already
      // destroyed before the callback is told.
      auto keep = shared_from_this();
      ::DestroyWindow(window);
      if (messageCallback_) messageCallback_(this, kMessageClose, 0, 0);
      return 0;
    }
    case WM_DESTROY: {
      auto keep = shared_from_this();
      // Teardown runs while the window still exists. DefWindowProcW then finishes the message.
      OnWindowDestroyed();
      return ::DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_COMMAND:
      if (messageCallback_) messageCallback_(this, kMessageCommand, 0, static_cast<intptr_t>(LOWORD(wParam)));
      return 0;
    case WM_COPYDATA:
      // Copied data is passed through unchanged, and the callback's return value is the sender's
      // result.
      return messageCallback_ ? messageCallback_(this, WM_COPYDATA, wParam, lParam) : 0;
    case WM_TIMER:
      ::KillTimer(window, wParam);
      return 0;
    case kMessageScriptCall:
      // A script call without a request fails rather than dereferencing null.
      if (!lParam) return E_FAIL;
      return RunScriptRequest(static_cast<int>(wParam), *reinterpret_cast<ScriptRequest*>(lParam));
    default:
      // The notify message id is registered at run time, so it cannot be a case label.
      if (message == AssistantNotifyMessage()) {
        if (messageCallback_) messageCallback_(this, kMessageAssistantNotify, wParam, lParam);
        return 0;
      }
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// ---- The host's functions ----

UINT AssistantNotifyMessage() {
  // The same name yields the same message id in every process. The static keeps the first
  // registration.
  static const UINT message = ::RegisterWindowMessageW(L"AssistantNotify");
  return message;
}

IBSDialog* CreateBSDialog(const BSDialogParams* params) {
  // A size that does not match rejects a parameter block of another layout before any field is
  // read.
  if (!params || params->size != kBSDialogParamsSize) return nullptr;
  auto dialog = std::make_shared<CBSDialog>(*params);
  // On failure, the only shared_ptr goes out of scope, and the destructor's Close finishes any
  // teardown left.
  if (!dialog->Create(*params)) return nullptr;
  // The dialog enters both lists only after Create succeeded.
  Dialogs().push_back(dialog);
  OpenDialogList().push_back(dialog.get());
  return dialog.get();
}

void DestroyBSDialog(IBSDialog* host) {
  auto& dialogs = Dialogs();
  // Pointers not created by CreateBSDialog, or already destroyed, are ignored.
  const auto it = std::find_if(dialogs.begin(), dialogs.end(), [&](const auto& d) { return d.get() == host; });
  if (it == dialogs.end()) return;
  // The local copy keeps the dialog alive through Close after it leaves the list. The destructor
  // runs when this function returns.
  std::shared_ptr<CBSDialog> dialog = *it;
  dialogs.erase(it);
  dialog->Close();
}

const std::vector<IBSDialog*>& OpenDialogs() { return OpenDialogList(); }

bool TranslateDialogKey(void* message) {
  // Every live dialog, in creation order, is offered the key, and the first that translates it
  // stops the search.
  for (const auto& dialog : Dialogs()) {
    if (dialog->TranslateKey(static_cast<MSG*>(message))) return true;
  }
  return false;
}

}  // namespace Kestrilon::UI
