// The vendor and product ids of the device ids Windows gives USB devices.
#include <gtest/gtest.h>

#include "platform/usb/usb.h"

namespace Kestrilon::Platform {
namespace {

TEST(UsbInstanceId, NamesTheIdsOfWholeDevicesOnly) {
  struct Case {
    const char* id;
    bool names;
    uint16_t vendor;
    uint16_t product;
  } cases[] = {
      {"USB\\VID_096E&PID_0713\\5&2A3B4C5D&0&1", true, 0x096E, 0x0713},
      {"usb\\vid_096e&pid_0713\\5&2a3b4c5d&0&1", true, 0x096E, 0x0713},  // case aside
      {"USB\\VID_FFFF&PID_0001&REV_0100", true, 0xFFFF, 0x0001},          // a hardware id
      {"USB\\VID_1234&PID_ABCD", true, 0x1234, 0xABCD},
      {"USB\\VID_096E&PID_0713&MI_01\\6&1&0&0001", false, 0, 0},  // one interface of a composite device
      {"USB\\ROOT_HUB30\\4&1A2B3C&0&0", false, 0, 0},
      {"USB\\VID_096E&PID_071\\1", false, 0, 0},    // three digits
      {"USB\\VID_096E&PID_07130\\1", false, 0, 0},  // five
      {"USB\\VID_09G6&PID_0713\\1", false, 0, 0},
      {"HID\\VID_096E&PID_0713\\1", false, 0, 0},   // another enumerator
      {"USB\\PID_0713&VID_096E\\1", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<UsbIds> ids = ParseUsbInstanceId(c.id);
    ASSERT_EQ(ids.has_value(), c.names) << c.id;
    if (!ids) continue;
    EXPECT_EQ(ids->vendorId, c.vendor) << c.id;
    EXPECT_EQ(ids->productId, c.product) << c.id;
  }
}

}  // namespace
}  // namespace Kestrilon::Platform
