#pragma once
// <windows.h> for the platform's Windows implementations (the `_win.cpp` files), with the conversions
// between our UTF-16 strings (char16_t) and the API's (wchar_t, also UTF-16 on Windows).
//
// Include it after our own headers: <windows.h> defines as macros names our headers declare as
// constants (REG_SZ, KEY_READ, ERROR_SUCCESS, DELETE, HKEY_LOCAL_MACHINE, ...). The macros have the
// same values, so code after it may use either.
#ifndef _WIN32
#error "platform/win32_api.h is for the Windows build only"
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace Kestrilon::Platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t is UTF-16");

// A null-terminated copy for a W function (a string_view need not end in a null).
inline std::wstring ToWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string FromWide(const wchar_t* text, size_t size) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), size);
}
inline std::u16string FromWide(std::wstring_view text) { return FromWide(text.data(), text.size()); }

// Owns a kernel HANDLE (INVALID_HANDLE_VALUE and null both mean none) and closes it when the object goes.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE Get() const { return handle_; }
  bool IsValid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Reset(HANDLE handle = nullptr) {
    if (IsValid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace Kestrilon::Platform
