// Bytes from the machine made valid UTF-8 for an output, each byte that is not part of a well-formed
// sequence shown as \xNN.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/text.h"
#include "support/malformed_utf8.h"

namespace Kestrilon::Platform {
namespace {

TEST(VisibleUtf8, WellFormedTextIsKeptAsItIs) {
  using namespace std::string_literals;
  for (const std::string& text : {""s, "hosts"s, "网银助手 ✔"s, "\xF0\x9F\x94\x92 lock"s, "a\0b"s,
                                  "\xEF\xBF\xBD"s, "\xF4\x8F\xBF\xBF"s}) {
    EXPECT_TRUE(IsValidUtf8(text)) << text;
    EXPECT_EQ(VisibleUtf8(text), text);
  }
}

TEST(VisibleUtf8, EveryMalformedByteIsShownAndNothingElseIsLost) {
  for (const Testing::MalformedUtf8& c : Testing::kMalformedUtf8) {
    const std::string bytes = std::string("a") + c.bytes + "中";
    EXPECT_FALSE(IsValidUtf8(bytes)) << c.what;
    const std::string visible = VisibleUtf8(bytes);
    EXPECT_EQ(visible, std::string("a") + c.shown + "中") << c.what;
    EXPECT_TRUE(IsValidUtf8(visible)) << c.what;
  }
}

}  // namespace
}  // namespace Kestrilon::Platform
