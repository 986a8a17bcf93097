// What Windows reports about itself.
#include "platform/sysinfo/sysinfo.h"

#include <cwchar>

#include "platform/win32_api.h"

namespace Kestrilon::Platform {

bool GetOsVersion(OsVersionInfo& info) {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the program reads what GetVersionExW says
  if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return false;
#pragma GCC diagnostic pop
  info.major = version.dwMajorVersion;
  info.minor = version.dwMinorVersion;
  info.build = version.dwBuildNumber;
  info.platformId = version.dwPlatformId;
  info.servicePack = FromWide(version.szCSDVersion, std::wcslen(version.szCSDVersion));
  info.suiteMask = version.wSuiteMask;
  info.productType = version.wProductType;
  return true;
}

// Windows' own processor: GetNativeSystemInfo's, except where WOW64 says better (an x86 program on ARM64
// Windows may be told of an x86 processor).
uint16_t NativeProcessorArchitecture() {
  switch (CurrentWow64Machines().native) {
    case IMAGE_FILE_MACHINE_AMD64: return PROCESSOR_ARCHITECTURE_AMD64;
    case IMAGE_FILE_MACHINE_IA64: return PROCESSOR_ARCHITECTURE_IA64;
    case 0xAA64 /* IMAGE_FILE_MACHINE_ARM64 */: return PROCESSOR_ARCHITECTURE_ARM64;
    default: break;
  }
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  return system.wProcessorArchitecture;
}

bool Is64BitWindows() {
  const uint16_t architecture = NativeProcessorArchitecture();
  return architecture == PROCESSOR_ARCHITECTURE_AMD64 || architecture == PROCESSOR_ARCHITECTURE_IA64 ||
         architecture == PROCESSOR_ARCHITECTURE_ARM64;
}

bool GetProductInfo(uint32_t* productType) {
  using ProductInfo = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
  const auto productInfo = SystemFunction<ProductInfo>(L"kernel32.dll", "GetProductInfo");  // Vista and later
  OsVersionInfo version;
  if (!productInfo || !GetOsVersion(version) || version.major < 6) return false;
  DWORD type = 0;
  if (!productInfo(version.major, version.minor, 0, 0, &type)) return false;
  *productType = type;
  return true;
}

}  // namespace Kestrilon::Platform
