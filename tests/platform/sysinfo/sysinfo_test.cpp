// What the system says about itself: the numbers agree with each other, and on Linux they follow the
// machine image's profile. The Windows tests run on a 64-bit prefix (a 32-bit program under WOW64).
#include <gtest/gtest.h>

#include "platform/fs/fs.h"
#include "platform/sysinfo/sysinfo.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

TEST(SystemInfo, VersionAndArchitectureAgree) {
  Testing::TempMachine machine;
  OsVersionInfo version;
  ASSERT_TRUE(GetOsVersion(version));
  EXPECT_EQ(version.platformId, VER_PLATFORM_WIN32_NT);
  EXPECT_GE(version.major, 5u);
  EXPECT_TRUE(Is64BitWindows());
  EXPECT_EQ(NativeProcessorArchitecture(), PROCESSOR_ARCHITECTURE_AMD64);
  // Only 64-bit Windows runs the 32-bit program under WOW64.
  EXPECT_EQ(IsWow64Process(), Is64BitWindows());
  uint32_t productType = 0;
  EXPECT_EQ(GetProductInfo(&productType), version.major >= 6);
}

#ifndef _WIN32
TEST(SystemInfo, FollowsTheImageProfile) {
  struct Case {
    const char* profile;
    bool is64;
    uint32_t major, minor;
    bool productInfo;
  };
  for (const Case& c : {Case{"win10-x64", true, 10, 0, true}, Case{"win7-x86", false, 6, 1, true},
                        Case{"winxp-x86", false, 5, 1, false}}) {
    SCOPED_TRACE(c.profile);
    Testing::TempMachine machine(c.profile);
    OsVersionInfo version;
    ASSERT_TRUE(GetOsVersion(version));
    EXPECT_EQ(version.major, c.major);
    EXPECT_EQ(version.minor, c.minor);
    EXPECT_EQ(Is64BitWindows(), c.is64);
    EXPECT_EQ(NativeProcessorArchitecture(), c.is64 ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL);
    uint32_t productType = 0;
    EXPECT_EQ(GetProductInfo(&productType), c.productInfo);
  }
}
#endif

}  // namespace
}  // namespace Kestrilon::Platform
