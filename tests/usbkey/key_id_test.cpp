// The page's key id texts, read as the C library reads base 16.
#include <gtest/gtest.h>

#include "usbkey/usbkey.h"

namespace Kestrilon::UsbKey {
namespace {

TEST(ParseKeyId, ReadsTheTextAsStrtoulInBase16) {
  const struct {
    std::u16string text;
    uint32_t id;
  } cases[] = {
      {u"0x096E0713", 0x096E0713}, {u"0XD4490004", 0xD4490004}, {u"096e0713", 0x096E0713},
      {u"  0x10zz", 0x10},         {u"", 0},                    {u"0x", 0},
      {u"0xg", 0},                 {u"zz", 0},                  {u"-1", 0xFFFFFFFF},
      {u"+0x20", 0x20},            {u"0x100000000", 0xFFFFFFFF}, {u"0x0000000012345678", 0x12345678},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseKeyId(c.text), c.id) << std::string(c.text.begin(), c.text.end());
  }
}

}  // namespace
}  // namespace Kestrilon::UsbKey
