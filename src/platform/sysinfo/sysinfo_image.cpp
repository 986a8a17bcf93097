// What Windows the machine image stands for: its profile answers as the system would.
#include "platform/sysinfo/sysinfo.h"

#include "platform/machine/machine_image.h"

namespace Kestrilon::Platform {

bool GetOsVersion(OsVersionInfo& info) {
  const MachineProfile& profile = MachineImage::Current().Profile();
  info.major = profile.majorVersion;
  info.minor = profile.minorVersion;
  info.build = profile.buildNumber;
  info.platformId = VER_PLATFORM_WIN32_NT;  // every profile is an NT system
  info.servicePack = profile.csdVersion;
  info.suiteMask = profile.suiteMask;
  info.productType = profile.productType;
  return true;
}

uint16_t NativeProcessorArchitecture() {
  return Is64BitWindows() ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL;
}

bool Is64BitWindows() { return MachineImage::Current().Profile().native64; }

// GetProductInfo exists from Vista on; the image's kernel32 of such a system exports it.
bool GetProductInfo(uint32_t* productType) {
  const MachineProfile& profile = MachineImage::Current().Profile();
  if (profile.majorVersion < 6) return false;
  *productType = profile.productInfoType;
  return true;
}

}  // namespace Kestrilon::Platform
