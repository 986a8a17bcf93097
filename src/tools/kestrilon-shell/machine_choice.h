#pragma once
// The machine the shell works on: on Linux a machine image (--machine DIR, else the default one); on
// Windows the machine itself, so there is nothing to choose.
#include <string>

namespace Kestrilon::Tools {

// The exit status when the machine cannot be opened (EX_SOFTWARE).
inline constexpr int kExitCannotOpenMachine = 70;

// --machine DIR: works on that image, and so do the programs the commands start (installers,
// uninstallers, services). False, with the reason, where no image can be chosen.
bool UseMachineDirectory(const std::string& directory, std::string* error);
// Opens the machine before the first command: false, with the reason, when it cannot be opened.
bool OpenMachine(std::string* error);

}  // namespace Kestrilon::Tools
