// Little-endian integers, UTF-16LE text and hexadecimal digits.
#include <gtest/gtest.h>

#include "platform/bytes/bytes.h"

namespace Kestrilon::Platform {
namespace {

TEST(LittleEndian, ReadsWhatItWritesLowByteFirst) {
  uint8_t bytes[8] = {};
  WriteLe64(bytes, 0x0102030405060708ull);
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(ReadLe64(bytes), 0x0102030405060708ull);
  EXPECT_EQ(ReadLe32(bytes + 4), 0x01020304u);
  EXPECT_EQ(ReadLe16(bytes), 0x0708u);
  std::vector<uint8_t> out = {0xAA};
  AppendLe32(out, 0xFFFFFFFEu);
  AppendLe64(out, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Utf16Le, KeepsEveryCodeUnitIncludingNulls) {
  const std::u16string text(u"a\u4E2D\0\xD83D", 4);  // a lone surrogate and a null survive the round trip
  std::vector<uint8_t> bytes = ToUtf16LeBytes(text, true);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 0, 0x2D, 0x4E, 0, 0, 0x3D, 0xD8, 0, 0}));
  EXPECT_EQ(FromUtf16LeBytes(bytes.data(), bytes.size() - 2), text);
  EXPECT_EQ(FromUtf16LeBytes(bytes.data(), 3), u"a");  // an odd last byte is ignored
}

TEST(Hex, EncodesBothCasesAndDecodesOnlyWholePairsOfDigits) {
  const uint8_t bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
  EXPECT_EQ(HexEncode(bytes, 4), "009fa0ff");
  EXPECT_EQ(HexEncode(bytes, 4, true), "009FA0FF");
  std::vector<uint8_t> out = {1};
  EXPECT_TRUE(HexDecode("009fA0Ff", out));
  EXPECT_EQ(out, std::vector<uint8_t>(bytes, bytes + 4));
  for (const char* bad : {"0", "0g", "zz", "12 3", "1-"}) {
    EXPECT_FALSE(HexDecode(bad, out)) << bad;
    EXPECT_EQ(out.size(), 4u) << "a failed decode leaves the output alone";
  }
  EXPECT_TRUE(HexDecode("", out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace Kestrilon::Platform
