// The shell on Linux works on a machine image.
#include "tools/kestrilon-shell/machine_choice.h"

#include "platform/machine/machine_image.h"
#include "platform/process/process.h"

namespace Kestrilon::Tools {

// Makes the shell's exit status for an unopenable machine the same as the platform's status for an
// unopenable image.
static_assert(kExitCannotOpenMachine == Platform::kExitCannotOpenImage);

bool UseMachineDirectory(const std::string& directory, std::string* error) {
  Platform::MachineImage::UseDirectory(directory);
  // The variable carries the directory to the programs that commands start. This never fails, so
  // error is left untouched.
  Platform::SetProcessEnvironmentVariable("KESTRILON_MACHINE", directory);
  return true;
}

bool OpenMachine(std::string* error) {
  const Platform::MachineImage& image = Platform::MachineImage::Current();
  // error is written only when the caller passes one.
  if (!image.IsOpen() && error) *error = image.OpenError();
  return image.IsOpen();
}

}  // namespace Kestrilon::Tools
