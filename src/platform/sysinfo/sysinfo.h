#pragma once
// What Windows the program runs on, as the system reports it to a program: GetVersionExW,
// GetNativeSystemInfo and GetProductInfo. On Linux the machine image's profile answers.
#include <cstdint>
#include <string>

namespace Kestrilon::Platform {

inline constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;
inline constexpr uint8_t VER_NT_WORKSTATION = 1;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;

// OSVERSIONINFOEXW as far as the program uses it.
struct OsVersionInfo {
  uint32_t major = 0, minor = 0, build = 0, platformId = 0;
  std::u16string servicePack;  // szCSDVersion: "Service Pack 1", or empty
  uint16_t suiteMask = 0;
  uint8_t productType = 0;
};

// GetVersionExW: false when the system does not answer.
bool GetOsVersion(OsVersionInfo& info);
// GetNativeSystemInfo's processor architecture (PROCESSOR_ARCHITECTURE_*).
uint16_t NativeProcessorArchitecture();
// Whether Windows itself is 64-bit (where a 32-bit program runs under WOW64): x64, Itanium or ARM64.
bool Is64BitWindows();
// GetProductInfo for the running system: false before Vista, which has no such call.
bool GetProductInfo(uint32_t* productType);

}  // namespace Kestrilon::Platform
