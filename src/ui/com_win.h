#pragma once
// Small COM owners for the Windows window host (private to the window folder): the platform's
// interface owner with two helpers, a BSTR owner and a VARIANT owner, so no handle of the browser
// control is released by hand.
#include "platform/win32_com.h"

#include <oaidl.h>
#include <ole2.h>

#include <string>
#include <string_view>

namespace Kestrilon::UI {

using Platform::ComPtr;

// The same object's interface U in `out`; false when it has none.
template <typename U, typename T>
bool QueryAs(T* object, REFIID iid, ComPtr<U>& out) {
  out.Reset();
  return object && SUCCEEDED(object->QueryInterface(iid, out.PutVoid())) && out;
}

// Makes `owner` hold a reference of its own to `object` (none for null).
template <typename T>
void Hold(ComPtr<T>& owner, T* object) {
  owner.Reset();
  if (object) object->AddRef();
  *owner.Put() = object;
}

// Owns a BSTR.
class BString {
 public:
  BString() = default;
  explicit BString(std::u16string_view text)
      : text_(::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()))) {}
  BString(const BString&) = delete;
  BString& operator=(const BString&) = delete;
  ~BString() { ::SysFreeString(text_); }
  BSTR Get() const { return text_; }
  BSTR* Receive() {
    ::SysFreeString(text_);
    text_ = nullptr;
    return &text_;
  }
  std::u16string Text() const {
    return text_ ? Platform::FromWide(text_, ::SysStringLen(text_)) : std::u16string();
  }

 private:
  BSTR text_ = nullptr;
};

// Owns a VARIANT (cleared when it goes).
class Variant {
 public:
  Variant() { ::VariantInit(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { ::VariantClear(&value_); }
  VARIANT* Get() { return &value_; }
  const VARIANT& operator*() const { return value_; }
  VARIANT* Receive() {
    ::VariantClear(&value_);
    return &value_;
  }

 private:
  VARIANT value_;
};

}  // namespace Kestrilon::UI
