/*
 * Builds a machine image with the chosen profile inside a private scratch folder, then makes it
 * the current image.
 */
#include "support/temp_machine.h"

#include <stdexcept>

#include "platform/machine/machine_image.h"

namespace Kestrilon::Testing {

TempMachine::TempMachine(const std::string& profile, const std::string& edition)
    : dir_("kestrilon-machine"), root_(dir_.Path() / "machine") {
  std::string error;
  if (!Platform::MachineImage::Create(root_, profile, false, &error, edition))
    throw std::runtime_error("cannot create a machine image: " + error);
  Platform::MachineImage::UseDirectory(root_);
}

std::filesystem::path TempMachine::DriveC(const std::string& relative) const {
  // An empty path gives drive_c itself, with no trailing separator.
  return relative.empty() ? root_ / "drive_c" : root_ / "drive_c" / relative;
}

}  // namespace Kestrilon::Testing
