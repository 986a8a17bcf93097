// Script values to and from VARIANTs.
#include "ui/window.h"
#include "ui/script_variant_win.h"

namespace Kestrilon::UI {

// Records the creating thread, so the destructor knows whether it may release the object directly.
PageDispatch::PageDispatch(IDispatch* object) : object_(object), thread_(::GetCurrentThreadId()) {
  if (object_) object_->AddRef();
}

PageDispatch::~PageDispatch() {
  if (!object_) return;
  // On the creating thread the reference goes at once; on any other thread the release is posted,
  // so the object stays alive until that task runs.
  if (::GetCurrentThreadId() == thread_) {
    object_->Release();
    return;
  }
  // Carried to the user-interface thread, whose apartment the object belongs to.
  IDispatch* object = object_;
  PostToUserInterfaceThread([object] { object->Release(); });
}

void ToVariant(const ScriptValue& value, VARIANT* out) {
  ::VariantInit(out);
  switch (value.Kind()) {
    case VT_EMPTY:
      break;
    case VT_NULL:
      out->vt = VT_NULL;
      break;
    case VT_I4:
      out->vt = VT_I4;
      out->lVal = value.AsI4();
      break;
    case VT_INT:
      out->vt = VT_INT;
      out->intVal = value.AsI4();
      break;
    case VT_UI4:
      out->vt = VT_UI4;
      out->ulVal = value.AsUI4();
      break;
    case VT_R8:
      out->vt = VT_R8;
      out->dblVal = value.AsR8();
      break;
    case VT_BOOL:
      out->vt = VT_BOOL;
      out->boolVal = value.BoolValue();
      break;
    case VT_BSTR:
      out->vt = VT_BSTR;
      // A null string gives a null BSTR, while an empty one gives an allocated BSTR of length 0,
      // so the page can tell them apart.
      out->bstrVal = value.IsNullString() ? nullptr
                                          : ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(value.AsString().data()),
                                                                static_cast<UINT>(value.AsString().size()));
      break;
    case VT_DISPATCH:
      if (IDispatch* object = DispatchOf(value)) {
        out->vt = VT_DISPATCH;
        out->pdispVal = object;
        // The VARIANT takes a reference of its own, which the caller's clearing of it gives back.
        object->AddRef();
      } else {
        out->vt = VT_NULL;
      }
      break;
  }
}

ScriptValue FromVariant(const VARIANT& in) {
  // A value by reference is read through a copy; any other as it is (a copy would make a null BSTR an
  // empty one).
  Variant plain;
  // A by-reference value whose copy fails reads as empty.
  if ((in.vt & VT_BYREF) && FAILED(::VariantCopyInd(plain.Get(), const_cast<VARIANT*>(&in)))) return ScriptValue();
  const VARIANT& v = (in.vt & VT_BYREF) ? *plain : in;
  switch (v.vt) {
    case VT_EMPTY: return ScriptValue();
    case VT_NULL: return ScriptValue::Null();
    // Small integers widen without loss: VT_UI1 200 becomes I4(200), VT_UI2 65535 becomes
    // I4(65535).
    case VT_I1: return ScriptValue::I4(v.cVal);
    case VT_UI1: return ScriptValue::I4(v.bVal);
    case VT_I2: return ScriptValue::I4(v.iVal);
    case VT_UI2: return ScriptValue::I4(v.uiVal);
    case VT_I4: return ScriptValue::I4(v.lVal);
    // VT_INT stays Int rather than I4, so ToVariant gives VT_INT back again.
    case VT_INT: return ScriptValue::Int(v.intVal);
    case VT_UI4: return ScriptValue::UI4(v.ulVal);
    case VT_UINT: return ScriptValue::UI4(v.uintVal);
    case VT_R4: return ScriptValue::R8(v.fltVal);
    case VT_R8: return ScriptValue::R8(v.dblVal);
    case VT_BOOL: return ScriptValue::BoolRaw(v.boolVal);
    case VT_BSTR:
      return v.bstrVal ? ScriptValue::String(Platform::FromWide(v.bstrVal, ::SysStringLen(v.bstrVal)))
                       : ScriptValue::NullString();
    case VT_DISPATCH:
      // PageDispatch adds its own reference, so the VARIANT's reference stays the caller's.
      return v.pdispVal ? ScriptValue::Dispatch(std::make_shared<PageDispatch>(v.pdispVal)) : ScriptValue::Null();
    case VT_UNKNOWN: {
      ComPtr<IDispatch> object;
      // QueryInterface fills `object` only on success; an IUnknown without IDispatch, or a null
      // one, reads as null.
      if (v.punkVal) v.punkVal->QueryInterface(IID_IDispatch, object.PutVoid());
      return object ? ScriptValue::Dispatch(std::make_shared<PageDispatch>(object.Get())) : ScriptValue::Null();
    }
    default: {
      Variant text;
      // With flags 0, VariantChangeType turns other kinds into text; a failure or a null BSTR
      // gives an empty value.
      if (SUCCEEDED(::VariantChangeType(text.Get(), const_cast<VARIANT*>(&v), 0, VT_BSTR)) && (*text).bstrVal)
        return ScriptValue::String(Platform::FromWide((*text).bstrVal, ::SysStringLen((*text).bstrVal)));
      return ScriptValue();
    }
  }
}

IDispatch* DispatchOf(const ScriptValue& value) {
  if (value.Kind() != VT_DISPATCH) return nullptr;
  // Only PageDispatch values yield a pointer; any other IScriptObject gives null.
  auto* page = dynamic_cast<PageDispatch*>(value.AsDispatch().get());
  return page ? page->Get() : nullptr;
}

}  // namespace Kestrilon::UI
