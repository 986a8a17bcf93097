// The installation tests' one call that needs <windows.h>, kept apart from their registry names.
#include "platform/win32_api.h"

namespace Kestrilon::Assistant {

void EndProcess(int processId) {
  if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(processId))) {
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
  }
}

}  // namespace Kestrilon::Assistant
