// kestrilon-machine autoupdate [LEVEL]: the automatic-updates notification level, 0 not configured,
// 1 disabled, 2 notify before download, 3 notify before installation, 4 scheduled installation; without
// an argument, the level the image's Windows reports. The level is set as the machine's setting, as
// Windows' automatic-updates object does: not on Windows 10 and later, and not over a group policy,
// which are the policy values' to say (reg add HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate\AU).
#include <cstdio>

#include "platform/seccenter/seccenter.h"
#include "tools/kestrilon-machine/commands.h"

namespace Kestrilon::Tools {

int RunAutoUpdate(const Arguments& args) {
  if (args.empty()) {
    int32_t level = 0;
    Platform::ReadAutoUpdateNotificationLevel(level);
    std::printf("%d\n", level);
    return 0;
  }
  if (args.size() != 1 || args[0].size() != 1 || args[0][0] < '0' || args[0][0] > '4') {
    std::fprintf(stderr, "usage: kestrilon-machine autoupdate [0|1|2|3|4]\n");
    return 1;
  }
  const int32_t result = Platform::SetAutoUpdateNotificationLevel(args[0][0] - '0');
  const char* policyDecides = result == Platform::ERROR_NOT_SUPPORTED
                                  ? "Windows 10 and later take the automatic-updates level from group policy alone"
                              : result == Platform::ERROR_ACCESS_DISABLED_BY_POLICY ? "a group policy sets the automatic-updates level"
                                                                                     : nullptr;
  if (policyDecides) {
    std::fprintf(stderr, "kestrilon-machine: %s (HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU)\n",
                 policyDecides);
    return 1;
  }
  if (result != Platform::ERROR_SUCCESS) {
    std::fprintf(stderr, "kestrilon-machine: cannot set automatic updates (error %d)\n", result);
    return 1;
  }
  return 0;
}

}  // namespace Kestrilon::Tools
