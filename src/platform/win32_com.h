#pragma once
// COM for the platform's Windows implementations: the apartment of one operation and an owner of one
// interface pointer. Include it after our own headers, like win32_api.h.
#include "platform/win32_api.h"

#include <objbase.h>

namespace Kestrilon::Platform {

// The kind of COM apartment a thread enters. An apartment-threaded one makes a hidden window on the
// thread's first use, which needs the session's desktop; objects that need no window of their own (the
// zone and security managers, WMI) are used from a free-threaded one.
enum class ComApartment { kSingleThreaded, kMultithreaded };

// COM on the calling thread for the lifetime of the object, in the given apartment (plus `flags`, such
// as COINIT_DISABLE_OLE1DDE). A thread that has COM already in another apartment keeps it (the calls
// still work there); only an initialisation made here is undone.
class ComScope {
 public:
  explicit ComScope(ComApartment apartment = ComApartment::kSingleThreaded, DWORD flags = 0)
      : result_(::CoInitializeEx(nullptr, (apartment == ComApartment::kMultithreaded ? COINIT_MULTITHREADED
                                                                                      : COINIT_APARTMENTTHREADED) |
                                              flags)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // False only when COM cannot be used on this thread at all.
  bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// Owns one reference to a COM interface and releases it when the object goes.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  Interface* Get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For a function that hands out a new reference: releases the old one first.
  Interface** Put() {
    Reset();
    return &pointer_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() {
    if (pointer_) pointer_->Release();
    pointer_ = nullptr;
  }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace Kestrilon::Platform
