#pragma once
// What starting a program on Windows shares between CreateProcessW and the shell's start: the shell's
// start itself, the wait for a started program, and the words a failure is told in.
#include <string>

#include "platform/win32_api.h"

namespace Kestrilon::Platform {

// A Win32 error as a message names it: "ERROR_ELEVATION_REQUIRED (740)", else "Windows error 1234".
std::string Win32ErrorText(DWORD error);

// ShellExecuteExW of `file` with `verb` (null: the file's default verb) and `parameters` exactly as
// given, shown normally, asking for the process. COM is initialised on the calling thread for the call,
// apartment-threaded with OLE1 DDE off, as the shell's extensions need it. True with the process, which
// is none when the shell handed the file to a program that was running already; else false with the
// error.
bool ShellExecuteWithCom(const wchar_t* verb, const std::wstring& file, const std::wstring& parameters,
                         UniqueHandle* process, DWORD* error);

// Waits without a time limit for a process to end, delivering the messages other threads send to this
// one meanwhile: a started program that sends one (an installer broadcasting a setting change to every
// window) would otherwise wait for this thread while this thread waits for it. False when the wait fails.
bool WaitForProcessEnd(HANDLE process);

}  // namespace Kestrilon::Platform
