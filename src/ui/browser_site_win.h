#pragma once
// The browser control's container: a small COM site of our own that embeds IWebBrowser2 in a window
// and answers the control's host callbacks (private to the window folder).
#include <atomic>
#include <string>
#include <string_view>

#include "ui/com_win.h"

#include <exdisp.h>
#include <mshtmhst.h>

namespace Kestrilon::UI {

// What the site asks of the dialog that owns it (user-interface thread).
class IBrowserSiteOwner {
 public:
  virtual ~IBrowserSiteOwner() = default;
  virtual HWND SiteWindow() = 0;
  // window.external: a new reference, or null.
  virtual IDispatch* ExternalObjectForPage() = 0;
  // True cancels the navigation. `topLevel`: the page itself rather than a frame inside it.
  virtual bool BeforeNavigate(std::u16string_view url, bool topLevel) = 0;
  virtual void DocumentComplete(std::u16string_view url, bool topLevel) = 0;
  // A page asked for a new window showing `url` (empty when it named none); the window is never made.
  virtual void NewWindow(std::u16string_view url) = 0;
};

// The browser keys the host swallows (key-down messages): Escape, F1, F5; Alt with Left or Right; Ctrl
// with D, L, N, O, P or S.
bool SwallowsBrowserKey(UINT virtualKey, bool control, bool alt);
// Whether the browser's own context menu of this kind is shown: only for a text selection.
bool ShowsBrowserContextMenu(DWORD kind);
// The host flags: dialog behaviour (no text selection by mouse) and themed controls, no 3D border.
inline constexpr DWORD kHostFlags = DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_THEME | DOCHOSTUIFLAG_NO3DBORDER;
// The download control the host answers: pictures, videos and background sounds (scripts stay allowed).
inline constexpr LONG kDownloadControl = 112;

class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDocHostUIHandler,
                          public IDispatch {
 public:
  explicit BrowserSite(IBrowserSiteOwner* owner);  // with one reference, the caller's

  // Creates the browser control in the owner's window, silent and no drop target. False when the
  // system has no browser control.
  bool Embed();
  // Lets go of the control and of the owner; afterwards the site answers nothing of the page.
  void Close();
  void Resize(const RECT& area);
  HRESULT Navigate(std::u16string_view url);
  IWebBrowser2* Browser() const { return browser_.Get(); }
  // The shown document; false (none) while no document is loaded.
  bool Document(ComPtr<IDispatch>& document) const;
  // Gives the browser its chance at a keyboard message of the loop; true when it took it.
  bool TranslateKey(MSG* message);

  // IUnknown (one for every interface)
  ::HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IOleClientSite
  ::HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override;
  ::HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override;
  ::HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE OnShowWindow(WINBOOL) override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  // IOleWindow (of the in-place site and the frame)
  ::HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  ::HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }
  // IOleInPlaceSite
  ::HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
  ::HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE OnUIDeactivate(WINBOOL) override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) override;
  // IOleInPlaceUIWindow and IOleInPlaceFrame: no toolbars, menus or status line of the browser's own.
  ::HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  ::HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  ::HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override;
  ::HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override { return S_OK; }  // also IDocHostUIHandler's
  ::HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }
  // IDocHostUIHandler
  ::HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD kind, POINT*, IUnknown*, IDispatch*) override;
  ::HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override;
  ::HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                   IOleInPlaceUIWindow*) override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE OnDocWindowActivate(WINBOOL) override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(WINBOOL) override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) override { return S_OK; }
  ::HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID*, DWORD) override;
  ::HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override;
  ::HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override;
  ::HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override;
  ::HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override;
  ::HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override;
  // IDispatch: the ambient properties of the control and the browser's events (DWebBrowserEvents2).
  ::HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  ::HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  ::HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  ::HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override;

  // Sites alive in the process (the tests check that the window lets go of every one).
  static long LiveObjects();

 private:
  ~BrowserSite();
  bool IsTopLevel(IDispatch* browser) const;
  void OnBeforeNavigate(DISPPARAMS* params);
  void OnDocumentComplete(DISPPARAMS* params);
  void OnNewWindow(DISPPARAMS* params);

  std::atomic<ULONG> references_{1};
  IBrowserSiteOwner* owner_;
  ComPtr<IWebBrowser2> browser_;
  ComPtr<IOleInPlaceActiveObject> activeObject_;
  DWORD eventCookie_ = 0;
};

}  // namespace Kestrilon::UI
