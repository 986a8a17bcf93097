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

// The machines (IMAGE_FILE_MACHINE_*) of this process as WOW64 runs it, and of Windows itself.
// `process` is IMAGE_FILE_MACHINE_UNKNOWN unless the process is a 32-bit one under WOW64, on x64 or on
// ARM64. IsWow64Process2 (Windows 10 1709) tells both; before it, IsWow64Process and the native
// processor of GetNativeSystemInfo do, which are right on every Windows without ARM64.
struct Wow64Machines {
  USHORT process = IMAGE_FILE_MACHINE_UNKNOWN;
  USHORT native = IMAGE_FILE_MACHINE_I386;
};
inline Wow64Machines CurrentWow64Machines() {
  using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  static const auto isWow64Process2 = SystemFunction<IsWow64Process2Function>(L"kernel32.dll", "IsWow64Process2");
  Wow64Machines machines;
  if (isWow64Process2 && isWow64Process2(::GetCurrentProcess(), &machines.process, &machines.native)) return machines;
  machines = Wow64Machines{};
  BOOL wow64 = FALSE;
  if (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64) machines.process = IMAGE_FILE_MACHINE_I386;
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: machines.native = IMAGE_FILE_MACHINE_AMD64; break;
    case PROCESSOR_ARCHITECTURE_IA64: machines.native = IMAGE_FILE_MACHINE_IA64; break;
    case 12 /* PROCESSOR_ARCHITECTURE_ARM64 */: machines.native = 0xAA64 /* IMAGE_FILE_MACHINE_ARM64 */; break;
    default: break;
  }
  return machines;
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
