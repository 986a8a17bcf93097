// kestrilon-machine firewall [on|off]: the firewall policy of the image's Windows (every profile); without
// an argument, the state of the current profile.
#include <cstdio>

#include "platform/seccenter/seccenter.h"
#include "tools/kestrilon-machine/commands.h"

namespace Kestrilon::Tools {

int RunFirewall(const Arguments& args) {
  if (args.empty()) {
    bool enabled = false;
    if (Platform::Failed(Platform::IsFirewallPolicyEnabled(enabled))) {
      std::fprintf(stderr, "kestrilon-machine: the image has no firewall policy\n");
      return 1;
    }
    std::printf("%s\n", enabled ? "on" : "off");
    return 0;
  }
  if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) {
    std::fprintf(stderr, "usage: kestrilon-machine firewall [on|off]\n");
    return 1;
  }
  const int32_t result = Platform::SetFirewallEnabled(args[0] == "on");
  if (result != Platform::ERROR_SUCCESS) {
    std::fprintf(stderr, "kestrilon-machine: cannot set the firewall policy (error %d)\n", result);
    return 1;
  }
  return 0;
}

}  // namespace Kestrilon::Tools
