#pragma once
// Small COM owners for the Windows window host (private to the window folder): a counted interface
// pointer, a BSTR owner and a VARIANT owner, so no handle of the browser control is released by hand.
#include "platform/win32_api.h"

#include <oaidl.h>
#include <ole2.h>

#include <string>
#include <string_view>
#include <utility>

namespace Kestrilon::UI {

// Owns one reference to a COM interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns (an out parameter just filled).
  static ComPtr Adopt(T* pointer) {
    ComPtr owner;
    owner.pointer_ = pointer;
    return owner;
  }
  // Adds a reference of its own.
  explicit ComPtr(T* pointer) : pointer_(pointer) {
    if (pointer_) pointer_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.pointer_) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For an out parameter: releases what is held first.
  T** Receive() {
    Reset();
    return &pointer_;
  }
  void Reset() {
    if (T* pointer = std::exchange(pointer_, nullptr)) pointer->Release();
  }
  T* Detach() { return std::exchange(pointer_, nullptr); }

  // The same object's interface U, or none.
  template <typename U>
  ComPtr<U> As(REFIID iid) const {
    ComPtr<U> other;
    if (pointer_) pointer_->QueryInterface(iid, reinterpret_cast<void**>(other.Receive()));
    return other;
  }

 private:
  T* pointer_ = nullptr;
};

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
