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

// Vista's answer of CreateProcessW for a program whose manifest asks for an administrator; MinGW-w64's
// headers lack it.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif

namespace Kestrilon::Platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t is UTF-16");

// A null-terminated copy for a W function (a string_view need not end in a null).
inline std::wstring ToWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string FromWide(const wchar_t* text, size_t size) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), size);
}
inline std::u16string FromWide(std::wstring_view text) { return FromWide(text.data(), text.size()); }

// ---- Functions newer than Windows XP
// The program runs on Windows XP SP3 and later. A function XP lacks is never imported (Windows' loader
// would refuse to start the program there): it is looked up when needed, and its caller has an XP way.
// tests/windows_xp_imports_test.py fails the Windows build on an import that XP's system libraries lack.

// The full path of `file` in the system folder; empty when there is none or `file` names a folder too.
inline std::wstring SystemFolderFile(std::wstring_view file) {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || file.empty() || file.find_first_of(L"\\/:") != std::wstring_view::npos)
    return {};
  return std::wstring(folder, length) + L"\\" + std::wstring(file);
}

// `name` of a system library, as a `Function` pointer; null where this Windows has none. A library the
// program has not loaded yet is loaded from the system folder, by its full path (Windows XP knows no
// LOAD_LIBRARY_SEARCH_SYSTEM32), and stays loaded.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = ::GetModuleHandleW(library);
  if (!module) {
    const std::wstring path = SystemFolderFile(library);
    module = path.empty() ? nullptr : ::LoadLibraryW(path.c_str());
  }
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

// Lets `message` reach `window` from processes of lower integrity (Windows 7's per-window filter, else
// Vista's per-process one). Windows XP has no integrity levels: every message reaches it there.
inline void AllowMessageFromLowerIntegrity(HWND window, UINT message) {
  using FilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  using Filter = BOOL(WINAPI*)(UINT, DWORD);
  if (auto filterEx = SystemFunction<FilterEx>(L"user32.dll", "ChangeWindowMessageFilterEx")) {
    filterEx(window, message, 1 /* MSGFLT_ALLOW */, nullptr);
  } else if (auto filter = SystemFunction<Filter>(L"user32.dll", "ChangeWindowMessageFilter")) {
    filter(message, 1 /* MSGFLT_ADD */);
  }
}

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
