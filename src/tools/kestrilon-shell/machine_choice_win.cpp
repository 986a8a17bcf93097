// The shell on Windows works on the machine it runs on: there are no machine images to choose.
#include "tools/kestrilon-shell/machine_choice.h"

namespace Kestrilon::Tools {

bool UseMachineDirectory(const std::string&, std::string* error) {
  if (error) *error = "--machine names a machine image of the Linux build; on Windows the shell works on this machine";
  return false;
}

bool OpenMachine(std::string*) { return true; }

}  // namespace Kestrilon::Tools
