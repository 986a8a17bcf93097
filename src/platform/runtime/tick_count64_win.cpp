// GetTickCount64 for Windows XP, which lacks it. The runtime's thread library (winpthreads, under
// std::thread and std::mutex) imports it for its timed waits, and Windows' loader refuses to start a
// program on XP that imports a function XP's kernel32 does not have. This object defines the import's
// pointer itself, which the linker takes before the import library's, so the program imports no
// GetTickCount64: the pointer leads to a function that calls Windows' own where there is one, and on XP
// counts with the performance counter.
#include "platform/win32_api.h"

namespace {

ULONGLONG WINAPI TickCount64() {
  using Function = ULONGLONG(WINAPI*)();
  static const auto system = Kestrilon::Platform::SystemFunction<Function>(L"kernel32.dll", "GetTickCount64");
  if (system) return system();
  LARGE_INTEGER frequency, now;
  if (::QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 && ::QueryPerformanceCounter(&now)) {
    const ULONGLONG ticks = static_cast<ULONGLONG>(now.QuadPart), perSecond = static_cast<ULONGLONG>(frequency.QuadPart);
    return ticks / perSecond * 1000 + ticks % perSecond * 1000 / perSecond;
  }
  return ::GetTickCount();
}

}  // namespace

// The import's pointer as the 32-bit compiler names it (a stdcall function of no arguments).
extern "C" ULONGLONG(WINAPI* const kestrilonTickCount64)() __asm__("__imp__GetTickCount64@0") = TickCount64;
