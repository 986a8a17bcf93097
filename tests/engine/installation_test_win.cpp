// The installation tests' calls that need <windows.h>, kept apart from their registry names.
#include <filesystem>
#include <string>

#include "platform/win32_api.h"

namespace Kestrilon::Assistant {

void EndProcess(int processId) {
  if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(processId))) {
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
  }
}

std::string ShortNameOf(const std::filesystem::path& file) {
  wchar_t shortPath[MAX_PATH];
  const DWORD length = ::GetShortPathNameW(file.c_str(), shortPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::filesystem::path(std::wstring(shortPath, length)).filename().string();
}

}  // namespace Kestrilon::Assistant
