#pragma once
// The page's window.external on the browser control: an IDispatch with callc, asyncallc, asyncalld and
// getCom (private to the window folder).
#include <atomic>

#include "host/script_value.h"
#include "ui/com_win.h"

namespace Kestrilon::UI {

// What the external object asks of its dialog. Every method runs on the user-interface thread, inside
// the page's call.
class IExternalHandler {
 public:
  virtual ~IExternalHandler() = default;
  // Whether the page now shown may use the bridge (the program's own page only).
  virtual bool BridgeAllowed() = 0;
  // callc: name, a2 .. a5.
  virtual void Callc(const ScriptValue (&args)[5], ScriptValue& result) = 0;
  // asyncallc (queued) and asyncalld: the callback (VT_DISPATCH, or empty for none) and the call's values.
  virtual void AsyncCall(bool queued, ScriptValue callback, ScriptValue (&&args)[5]) = 0;
};

// The ids the external object answers GetIDsOfNames with.
enum ExternalDispId : DISPID {
  kDispCallc = 1,
  kDispAsyncallc = 2,
  kDispAsyncalld = 3,
  kDispGetCom = 4,
};

// The object getCom creates for a class id in braces or a programmatic id: its IDispatch; false (none)
// when it cannot be made.
bool CreateComObject(std::u16string_view id, ComPtr<IDispatch>& object);

class ExternalObject final : public IDispatch {
 public:
  explicit ExternalObject(IExternalHandler* handler);  // with one reference, the caller's
  // The dialog is going: from now on every call is refused.
  void Detach() { handler_ = nullptr; }

  // IUnknown
  ::HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch
  ::HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  ::HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  ::HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  ::HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override;

  // Objects alive in the process (the tests check that the window lets go of every one).
  static long LiveObjects();

 private:
  ~ExternalObject();
  std::atomic<ULONG> references_{1};
  IExternalHandler* handler_;
};

}  // namespace Kestrilon::UI
