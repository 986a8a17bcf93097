// window.external: the page's calls into the host, as IDispatch receives them from the script engine.
#include <cstring>
#include <cwchar>

#include "ui/external_object_win.h"
#include "ui/script_variant_win.h"

namespace Kestrilon::UI {
namespace {

// Counts the external objects alive: the constructor adds one and the destructor takes one away,
// so LiveObjects reads zero once every window has let go of its object.
std::atomic<long> liveObjects{0};

struct Method {
  const wchar_t* name;
  DISPID id;
};
// Script names are case-sensitive.
constexpr Method kMethods[] = {
    {L"callc", kDispCallc}, {L"asyncallc", kDispAsyncallc}, {L"asyncalld", kDispAsyncalld}, {L"getCom", kDispGetCom}};

// Argument `index` in the page's order (the list arrives last argument first); a missing one is empty.
ScriptValue Argument(const DISPPARAMS* params, UINT index) {
  // The script engine stores arguments last first, so with cArgs 3, index 0 reads rgvarg[2] and
  // index 2 reads rgvarg[0]; an index at or past cArgs answers an empty value.
  if (!params || index >= params->cArgs) return ScriptValue();
  return FromVariant(params->rgvarg[params->cArgs - 1 - index]);
}

}  // namespace

bool CreateComObject(std::u16string_view id, ComPtr<IDispatch>& object) {
  object.Reset();
  if (id.empty()) return false;
  const std::wstring text = Platform::ToWide(id);
  CLSID clsid;
  // Text starting with '{' is parsed as a class id, anything else as a programmatic id.
  const HRESULT parsed = text.front() == L'{' ? ::CLSIDFromString(text.c_str(), &clsid)
                                              : ::CLSIDFromProgID(text.c_str(), &clsid);
  // `object` was reset first, so every failure leaves it empty; the final check also rejects a
  // success that set no interface.
  return SUCCEEDED(parsed) &&
         SUCCEEDED(::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, object.PutVoid())) && object;
}

ExternalObject::ExternalObject(IExternalHandler* handler) : handler_(handler) { ++liveObjects; }

ExternalObject::~ExternalObject() { --liveObjects; }

long ExternalObject::LiveObjects() { return liveObjects; }

::HRESULT ExternalObject::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ExternalObject::AddRef() { return ++references_; }

ULONG ExternalObject::Release() {
  const ULONG left = --references_;
  // `left` is read before the delete, because the members are gone afterwards.
  if (left == 0) delete this;
  return left;
}

::HRESULT ExternalObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

::HRESULT ExternalObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

::HRESULT ExternalObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT status = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    // Only the method name is known; argument names are not.
    if (i == 0 && names[0]) {
      for (const Method& method : kMethods) {
        if (std::wcscmp(names[0], method.name) == 0) ids[0] = method.id;
      }
    }
    if (ids[i] == DISPID_UNKNOWN) status = DISP_E_UNKNOWNNAME;
  }
  return status;
}

::HRESULT ExternalObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                               UINT*) {
  // The method ids run from 1 to 4 without gaps, so this range check admits exactly the four
  // methods.
  if (id < kDispCallc || id > kDispGetCom) return DISP_E_MEMBERNOTFOUND;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (params && params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  // Set before any refusal below, so a refused call leaves `result` empty rather than with
  // whatever it held.
  if (result) ::VariantInit(result);
  // A page that is not the program's own gets no bridge: nothing runs.
  if (!handler_ || !handler_->BridgeAllowed()) return E_ACCESSDENIED;

  switch (id) {
    case kDispCallc: {
      ScriptValue args[5];
      // Arguments beyond the fifth are dropped and missing ones are empty.
      for (UINT i = 0; i < 5; ++i) args[i] = Argument(params, i);
      ScriptValue answer;
      handler_->Callc(args, answer);
      if (result) ToVariant(answer, result);
      return S_OK;
    }
    case kDispAsyncallc:
    case kDispAsyncalld: {
      ScriptValue callback = Argument(params, 0);
      if (callback.Kind() != VT_DISPATCH) callback = ScriptValue();  // anything else: no callback
      ScriptValue args[5];
      // asyncallc(callback, name, a2 .. a5): the callback comes first, so the call's values are
      // shifted by one.
      for (UINT i = 0; i < 5; ++i) args[i] = Argument(params, i + 1);
      handler_->AsyncCall(id == kDispAsyncallc, std::move(callback), std::move(args));
      return S_OK;
    }
    case kDispGetCom: {
      const ScriptValue name = Argument(params, 0);
      ComPtr<IDispatch> object;
      // A name that is not text makes no object, and the page gets null.
      if (name.IsString()) CreateComObject(name.AsString(), object);
      if (result) {
        if (object) {
          result->vt = VT_DISPATCH;
          result->pdispVal = object.Get();
          // `object` releases its own reference when it goes out of scope, so the page needs one
          // of its own.
          object->AddRef();  // the page's reference
        } else {
          result->vt = VT_NULL;
        }
      }
      return S_OK;
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace Kestrilon::UI
