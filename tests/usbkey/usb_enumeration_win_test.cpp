// The walk over the machine's own USB tree. The test prefix has no USB controllers: under Wine the
// list is empty and every key absent; on Windows every device listed is found again.
#include <gtest/gtest.h>

#include "support/systems.h"
#include "usbkey/usbkey.h"

namespace Kestrilon::UsbKey {
namespace {

TEST(UsbEnumeration, WhatIsListedIsPresentAndNothingElse) {
  const std::vector<uint32_t> ids = EnumerateUsbDeviceIds();
  for (uint32_t id : ids) EXPECT_TRUE(IsUsbDevicePresent(id)) << std::hex << id;
  if (Testing::RunningUnderWine()) {
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(IsUsbDevicePresent(0x096E0713));
  }
}

}  // namespace
}  // namespace Kestrilon::UsbKey
