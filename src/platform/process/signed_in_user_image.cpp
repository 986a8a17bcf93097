// Whether the image's Windows has the desktop shell's token route (Windows Vista, 6.0, and later).
#include "platform/machine/machine_image.h"
#include "platform/process/process.h"

namespace Kestrilon::Platform {

bool HasSignedInUserStart() { return MachineImage::Current().Profile().majorVersion >= 6; }

}  // namespace Kestrilon::Platform
