#pragma once
// The sub-commands of kestrilon-machine. Each takes the arguments after its own name and returns the
// process's exit status (0 success, 1 failure). The machine image is already chosen (--machine DIR or
// $KESTRILON_MACHINE) when a command runs; MachineImage::DefaultDirectory() names it.
#include <string>
#include <vector>

namespace Kestrilon::Tools {

using Arguments = std::vector<std::string>;

int RunInit(const Arguments& args);  // init [--profile NAME] [--force]
int RunReg(const Arguments& args);   // reg query|add|delete|import|export ...
int RunUsb(const Arguments& args);   // usb: the USB device ids key detection sees
int RunCert(const Arguments& args);  // cert list|add|delete STORE ... [--machine-store]
int RunZone(const Arguments& args);  // zone [levels] | level | map | add | remove | compat ...
int RunSecCenter(const Arguments& args);   // seccenter list|add|remove ...
int RunFirewall(const Arguments& args);    // firewall [on|off]
int RunAutoUpdate(const Arguments& args);  // autoupdate [LEVEL]
int RunCache(const Arguments& args); // cache list|add|history|ssl
int RunSc(const Arguments& args);    // sc create|config|start|stop|pause|continue|query|delete ...

}  // namespace Kestrilon::Tools
