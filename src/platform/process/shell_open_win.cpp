// Opening a file through the shell on Windows: ShellExecuteExW with its default verb, then a wait for
// the program the shell started.
#include "platform/process/process.h"
#include "platform/win32_api.h"

#include <shellapi.h>

namespace Kestrilon::Platform {

std::optional<int> ShellOpenAndWait(const std::filesystem::path& file, std::u16string_view parameters) {
  const std::wstring parameterText = ToWide(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: this thread may end before the shell's own work would; FLAG_NO_UI: no dialog of the shell's.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = file.c_str();
  info.lpParameters = parameterText.empty() ? nullptr : parameterText.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info) || info.hProcess == nullptr) return std::nullopt;  // nothing started (a DDE open)
  const UniqueHandle process(info.hProcess);
  DWORD code = 0;
  if (::WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0 || !::GetExitCodeProcess(process.Get(), &code))
    return std::nullopt;
  return static_cast<int>(code);
}

}  // namespace Kestrilon::Platform
