// The browser control's container: embedding, the host callbacks and the browser's events.
#include "ui/browser_site_win.h"

#include <exdispid.h>
#include <mshtmdid.h>
#include <ocidl.h>

namespace Kestrilon::UI {
namespace {

// Goes up in the constructor and down in the destructor, so a nonzero value after every window has
// gone means some reference to a site was never released.
std::atomic<long> liveSites{0};

// Argument `index` of an event, in the order the event's documentation lists them.
VARIANT& EventArgument(DISPPARAMS* params, UINT index) { return params->rgvarg[params->cArgs - 1 - index]; }

// Unwraps one level of by-reference VARIANT, then copies the BSTR by its stored length rather than
// up to a terminator; any other type or a null BSTR gives empty text, which is how a NewWindow
// with no address reaches the owner.
std::u16string EventText(const VARIANT& argument) {
  const VARIANT* v = &argument;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt == VT_BSTR && v->bstrVal) return Platform::FromWide(v->bstrVal, ::SysStringLen(v->bstrVal));
  return {};
}

// Cancel arguments arrive as a by-reference VARIANT_BOOL; anything else is left untouched and the
// event goes ahead.
void SetCancel(VARIANT& argument) {
  if (argument.vt == (VT_BYREF | VT_BOOL) && argument.pboolVal) *argument.pboolVal = VARIANT_TRUE;
}

// The high bit of GetKeyState is set while the key is down as of the message being handled, not as
// of now.
bool KeyDown(UINT key) { return (::GetKeyState(static_cast<int>(key)) & 0x8000) != 0; }

}  // namespace

// Letters are matched as upper-case virtual-key codes, as Windows reports them: Ctrl+S arrives as
// 'S' with control true and is swallowed, while S alone gives false and reaches the page.
bool SwallowsBrowserKey(UINT key, bool control, bool alt) {
  switch (key) {
    case VK_ESCAPE:
    case VK_F1:
    case VK_F5:
      return true;
    case VK_LEFT:
    case VK_RIGHT:
      return alt;
    case 'D': case 'L': case 'N': case 'O': case 'P': case 'S':
      return control;
    default:
      return false;
  }
}

bool ShowsBrowserContextMenu(DWORD kind) { return kind == CONTEXT_MENU_TEXTSELECT; }

BrowserSite::BrowserSite(IBrowserSiteOwner* owner) : owner_(owner) { ++liveSites; }

BrowserSite::~BrowserSite() { --liveSites; }

long BrowserSite::LiveObjects() { return liveSites; }

// Refuses a second embed or a site without an owner. The client site is set before in-place
// activation because activation calls back into GetWindowContext for the window and the area.
bool BrowserSite::Embed() {
  if (!owner_ || browser_) return false;
  ComPtr<IOleObject> control;
  if (FAILED(::CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                control.PutVoid()))) 
    return false;
  if (FAILED(control->SetClientSite(static_cast<IOleClientSite*>(this)))) return false;
  if (!QueryAs(control.Get(), IID_IWebBrowser2, browser_)) {
    // Detaching the site here drops the control's reference to this object, which would otherwise
    // keep it alive after the failed embed.
    control->SetClientSite(nullptr);
    return false;
  }
  HWND window = owner_->SiteWindow();
  RECT area{};
  ::GetClientRect(window, &area);
  // The result is not checked; a control that did not activate still gets its rectangles from
  // Resize below.
  control->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(this), 0, window, &area);
  // The browser's events come to this object's IDispatch.
  if (ComPtr<IConnectionPointContainer> points; QueryAs(control.Get(), IID_IConnectionPointContainer, points)) {
    ComPtr<IConnectionPoint> point;
    // If Advise fails, eventCookie_ stays zero, no events arrive, and Close skips the Unadvise.
    if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, point.Put())))
      point->Advise(static_cast<IDispatch*>(this), &eventCookie_);
  }
  browser_->put_Silent(VARIANT_TRUE);  // no script error or other dialogs of the browser's own
  browser_->put_RegisterAsDropTarget(VARIANT_FALSE);
  Resize(area);
  return true;
}

void BrowserSite::Close() {
  // Cleared first, so events fired while the control stops and closes below find no owner to call.
  owner_ = nullptr;
  activeObject_.Reset();
  if (!browser_) return;
  IWebBrowser2* browser = browser_.Get();
  browser->Stop();
  // Unadvise releases the connection's reference to this site, and SetClientSite(nullptr) releases
  // the control's, breaking the reference cycle between the site and the control.
  if (eventCookie_) {
    if (ComPtr<IConnectionPointContainer> points; QueryAs(browser, IID_IConnectionPointContainer, points)) {
      ComPtr<IConnectionPoint> point;
      if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, point.Put()))) point->Unadvise(eventCookie_);
    }
    eventCookie_ = 0;
  }
  if (ComPtr<IOleInPlaceObject> inPlace; QueryAs(browser, IID_IOleInPlaceObject, inPlace)) inPlace->InPlaceDeactivate();
  if (ComPtr<IOleObject> control; QueryAs(browser, IID_IOleObject, control)) {
    control->Close(OLECLOSE_NOSAVE);
    control->SetClientSite(nullptr);
  }
  browser_.Reset();
}

void BrowserSite::Resize(const RECT& area) {
  if (ComPtr<IOleInPlaceObject> inPlace; QueryAs(browser_.Get(), IID_IOleInPlaceObject, inPlace))
    inPlace->SetObjectRects(&area, &area);
}

::HRESULT BrowserSite::Navigate(std::u16string_view url) {
  // E_POINTER before Embed or after Close.
  if (!browser_) return E_POINTER;
  BString address(url);
  Variant empty;
  return browser_->Navigate(address.Get(), empty.Get(), empty.Get(), empty.Get(), empty.Get());
}

bool BrowserSite::Document(ComPtr<IDispatch>& document) const {
  // Reset first so a false result never leaves a stale document in the caller's pointer.
  document.Reset();
  return browser_ && SUCCEEDED(browser_->get_Document(document.Put())) && document;
}

bool BrowserSite::TranslateKey(MSG* message) {
  // Only keyboard messages are offered; the active object returns S_OK when it consumed the
  // message, and the loop must then not dispatch it.
  if (!activeObject_ || message->message < WM_KEYFIRST || message->message > WM_KEYLAST) return false;
  return activeObject_->TranslateAccelerator(message) == S_OK;
}

::HRESULT BrowserSite::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // Every interface is this one object, cast to a base, so all share one reference count; IUnknown
  // always maps to the IOleClientSite base, which keeps the object's identity stable.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
    *object = static_cast<IOleClientSite*>(this);
  } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
    *object = static_cast<IOleInPlaceSite*>(this);
  } else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame)) {
    *object = static_cast<IOleInPlaceFrame*>(this);
  } else if (IsEqualIID(iid, IID_IDocHostUIHandler)) {
    *object = static_cast<IDocHostUIHandler*>(this);
  } else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
    *object = static_cast<IDispatch*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG BrowserSite::AddRef() { return ++references_; }

ULONG BrowserSite::Release() {
  const ULONG left = --references_;
  // The destructor is private, so this is the only way a site is freed.
  if (left == 0) delete this;
  return left;
}

::HRESULT BrowserSite::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}

::HRESULT BrowserSite::GetContainer(IOleContainer** container) {
  if (container) *container = nullptr;
  return E_NOINTERFACE;
}

::HRESULT BrowserSite::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = owner_ ? owner_->SiteWindow() : nullptr;
  return *window ? S_OK : E_FAIL;
}

::HRESULT BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                      LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (!frame || !document || !position || !clip || !info) return E_POINTER;
  *frame = static_cast<IOleInPlaceFrame*>(this);
  // The caller receives the frame as an owned reference, hence the AddRef; a null document window
  // tells the control there is no separate document window.
  AddRef();
  *document = nullptr;
  HWND window = owner_ ? owner_->SiteWindow() : nullptr;
  ::GetClientRect(window, position);
  *clip = *position;
  info->fMDIApp = FALSE;
  info->hwndFrame = window;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

::HRESULT BrowserSite::OnPosRectChange(LPCRECT position) {
  if (position) Resize(*position);
  return S_OK;
}

::HRESULT BrowserSite::SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) {
  Hold(activeObject_, object);
  return S_OK;
}

::HRESULT BrowserSite::ShowContextMenu(DWORD kind, POINT*, IUnknown*, IDispatch*) {
  // S_FALSE lets the browser show its own menu, which happens only for a text selection.
  return ShowsBrowserContextMenu(kind) ? S_FALSE : S_OK;  // S_OK: handled, so none is shown
}

::HRESULT BrowserSite::GetHostInfo(DOCHOSTUIINFO* info) {
  if (!info) return E_POINTER;
  info->dwFlags = kHostFlags;
  info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
  return S_OK;
}

::HRESULT BrowserSite::TranslateAccelerator(LPMSG message, const GUID*, DWORD) {
  // Only key-down messages are judged; for example F5 returns S_OK, so the browser never reloads
  // the page.
  if (!message || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) return S_FALSE;
  const bool swallow = SwallowsBrowserKey(static_cast<UINT>(message->wParam), KeyDown(VK_CONTROL), KeyDown(VK_MENU));
  return swallow ? S_OK : S_FALSE;
}

::HRESULT BrowserSite::GetOptionKeyPath(LPOLESTR* key, DWORD) {
  if (key) *key = nullptr;
  return S_FALSE;
}

::HRESULT BrowserSite::GetDropTarget(IDropTarget*, IDropTarget** target) {
  if (target) *target = nullptr;
  return E_NOTIMPL;
}

::HRESULT BrowserSite::GetExternal(IDispatch** external) {
  if (!external) return E_POINTER;
  *external = owner_ ? owner_->ExternalObjectForPage() : nullptr;
  return *external ? S_OK : E_NOTIMPL;
}

::HRESULT BrowserSite::TranslateUrl(DWORD, LPWSTR, LPWSTR* out) {
  if (out) *out = nullptr;
  return S_FALSE;
}

::HRESULT BrowserSite::FilterDataObject(IDataObject*, IDataObject** out) {
  if (out) *out = nullptr;
  return S_FALSE;
}

::HRESULT BrowserSite::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

::HRESULT BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

::HRESULT BrowserSite::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) {
  // Event arguments are read by index without bounds checks, so each event is handled only with
  // its exact argument count; unknown ids return DISP_E_MEMBERNOTFOUND, so the control uses its
  // defaults for the other ambient properties.
  switch (id) {
    case DISPID_AMBIENT_DLCONTROL:
      if (!result) return E_POINTER;
      ::VariantInit(result);
      result->vt = VT_I4;
      result->lVal = kDownloadControl;
      return S_OK;
    case DISPID_BEFORENAVIGATE2:
      if (params && params->cArgs == 7) OnBeforeNavigate(params);
      return S_OK;
    case DISPID_DOCUMENTCOMPLETE:
      if (params && params->cArgs == 2) OnDocumentComplete(params);
      return S_OK;
    case DISPID_NEWWINDOW3:
      if (params && params->cArgs == 5) OnNewWindow(params);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Frames raise the same events with their own browser object; only the top browser's IUnknown
// equals browser_'s. A failed QueryInterface leaves frame null and gives false.
bool BrowserSite::IsTopLevel(IDispatch* browser) const {
  if (!browser || !browser_) return false;
  // COM identity: the same object answers IUnknown with the same pointer.
  ComPtr<IUnknown> frame, top;
  browser->QueryInterface(IID_IUnknown, frame.PutVoid());
  browser_->QueryInterface(IID_IUnknown, top.PutVoid());
  return frame && frame.Get() == top.Get();
}

// BeforeNavigate2 (browser, URL, flags, target frame, post data, headers, cancel).
void BrowserSite::OnBeforeNavigate(DISPPARAMS* params) {
  const VARIANT& browser = EventArgument(params, 0);
  const bool topLevel = browser.vt == VT_DISPATCH && IsTopLevel(browser.pdispVal);
  // DISPPARAMS holds arguments in reverse order: with 7 arguments, cancel (index 6) is rgvarg[7 -
  // 1 - 6], that is rgvarg[0].
  if (owner_ && owner_->BeforeNavigate(EventText(EventArgument(params, 1)), topLevel)) SetCancel(EventArgument(params, 6));
}

// DocumentComplete (browser, URL).
void BrowserSite::OnDocumentComplete(DISPPARAMS* params) {
  const VARIANT& browser = EventArgument(params, 0);
  const bool topLevel = browser.vt == VT_DISPATCH && IsTopLevel(browser.pdispVal);
  if (owner_) owner_->DocumentComplete(EventText(EventArgument(params, 1)), topLevel);
}

// NewWindow3 (new browser out, cancel, flags, the opening page's address, the address wanted). The window
// is never made; the owner decides where the address goes.
void BrowserSite::OnNewWindow(DISPPARAMS* params) {
  // The cancel is set before the owner is asked, so no window opens even when the site has no
  // owner.
  SetCancel(EventArgument(params, 1));
  if (owner_) owner_->NewWindow(EventText(EventArgument(params, 4)));
}

}  // namespace Kestrilon::UI
