// The texts sc.exe prints for service states and types.
#include "platform/services/services.h"

namespace Kestrilon::Platform {

// Any value outside the seven known states gives an empty string rather than a number, so a caller
// that prints it shows nothing.
std::string ServiceStateName(uint32_t state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "";
  }
}

std::string ServiceTypeName(uint32_t type) {
  std::string name;
  // The interactive bit is masked off before matching, so 0x110 still matches WIN32_OWN_PROCESS.
  switch (type & ~SERVICE_INTERACTIVE_PROCESS) {
    case SERVICE_KERNEL_DRIVER: name = "KERNEL_DRIVER"; break;
    case SERVICE_FILE_SYSTEM_DRIVER: name = "FILE_SYSTEM_DRIVER"; break;
    case SERVICE_WIN32_OWN_PROCESS: name = "WIN32_OWN_PROCESS"; break;
    case SERVICE_WIN32_SHARE_PROCESS: name = "WIN32_SHARE_PROCESS"; break;
    // Any other combination, such as 0x30 (own and share together), is printed as plain "WIN32".
    default: name = "WIN32"; break;
  }
  // The suffix is tested on the unmasked value, so 0x110 gives "WIN32_OWN_PROCESS (interactive)".
  if (type & SERVICE_INTERACTIVE_PROCESS) name += " (interactive)";
  return name;
}

}  // namespace Kestrilon::Platform
