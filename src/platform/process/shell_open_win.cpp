// Opening a file through the shell on Windows: ShellExecuteExW with its default verb, then a wait for
// the program the shell started. The same shell start serves CreateProcessW's elevation retry.
#include "platform/process/process.h"
#include "platform/process/shell_execute_win.h"
#include "platform/win32_com.h"

#include <shellapi.h>

namespace Kestrilon::Platform {

std::string Win32ErrorText(DWORD error) {
  static constexpr struct {
    DWORD code;
    const char* name;
  } kNames[] = {
      {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
      {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
      {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
      {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
      {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION"},
      {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
      {ERROR_BAD_EXE_FORMAT, "ERROR_BAD_EXE_FORMAT"},
      {ERROR_EXE_MACHINE_TYPE_MISMATCH, "ERROR_EXE_MACHINE_TYPE_MISMATCH"},
      {ERROR_ELEVATION_REQUIRED, "ERROR_ELEVATION_REQUIRED"},
      {ERROR_NO_ASSOCIATION, "ERROR_NO_ASSOCIATION"},
      {ERROR_CANCELLED, "ERROR_CANCELLED"},
      {ERROR_ACCESS_DISABLED_BY_POLICY, "ERROR_ACCESS_DISABLED_BY_POLICY"},
  };
  for (const auto& known : kNames)
    if (known.code == error) return std::string(known.name) + " (" + std::to_string(error) + ")";
  return "Windows error " + std::to_string(error);
}

bool ShellExecuteWithCom(const wchar_t* verb, const std::wstring& file, const std::wstring& parameters,
                         UniqueHandle* process, DWORD* error) {
  const ComScope com(ComApartment::kSingleThreaded, COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: this thread may end before the shell's own work would; FLAG_NO_UI: no dialog of the shell's.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    *error = ::GetLastError();
    return false;
  }
  process->Reset(info.hProcess);
  return true;
}

bool WaitForProcessEnd(HANDLE process) {
  for (;;) {
    switch (::MsgWaitForMultipleObjectsEx(1, &process, INFINITE, QS_SENDMESSAGE, 0)) {
      case WAIT_OBJECT_0: return true;
      case WAIT_OBJECT_0 + 1: {
        // Peeking delivers the messages sent to this thread; posted ones stay queued for its own loop.
        MSG message;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        break;
      }
      default: return false;
    }
  }
}

std::optional<int> ShellOpenAndWait(const std::filesystem::path& file, std::u16string_view parameters,
                                    std::string* why) {
  UniqueHandle process;
  DWORD error = 0;
  if (!ShellExecuteWithCom(nullptr, file.wstring(), ToWide(parameters), &process, &error)) {
    if (why) *why = Win32ErrorText(error);
    return std::nullopt;
  }
  if (!process.IsValid()) return 0;  // handed to a running program (a DDE open): nothing to wait for
  DWORD code = 0;
  if (!WaitForProcessEnd(process.Get()) || !::GetExitCodeProcess(process.Get(), &code)) {
    if (why) *why = Win32ErrorText(::GetLastError());
    return std::nullopt;
  }
  return static_cast<int>(code);
}

}  // namespace Kestrilon::Platform
