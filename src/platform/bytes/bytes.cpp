/*
 * The out-of-line byte helpers. The Append functions grow the vector by the integer's width and
 * write into the new tail with the header's Write functions. The UTF-16LE pair converts one code
 * unit at a time. The hex pair maps each byte to two digits and back.
 */
#include "platform/bytes/bytes.h"

namespace Kestrilon::Platform {

void AppendLe16(std::vector<uint8_t>& out, uint16_t value) {
  // The pointer is taken after the resize, because growing the vector may move its buffer.
  out.resize(out.size() + 2);
  WriteLe16(out.data() + out.size() - 2, value);
}

void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
  out.resize(out.size() + 4);
  WriteLe32(out.data() + out.size() - 4, value);
}

void AppendLe64(std::vector<uint8_t>& out, uint64_t value) {
  out.resize(out.size() + 8);
  WriteLe64(out.data() + out.size() - 8, value);
}

std::vector<uint8_t> ToUtf16LeBytes(std::u16string_view text, bool terminate) {
  // The buffer is zero-filled, so with `terminate` the last two bytes are already the null unit:
  // u"AB" terminated gives the six bytes 41 00 42 00 00 00.
  std::vector<uint8_t> bytes((text.size() + (terminate ? 1 : 0)) * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) WriteLe16(bytes.data() + 2 * i, text[i]);
  return bytes;
}

std::u16string FromUtf16LeBytes(const uint8_t* data, size_t size) {
  // The division drops an odd last byte, so five bytes give two code units.
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(ReadLe16(data + 2 * i));
  return text;
}

std::string HexEncode(const uint8_t* data, size_t size, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so 0xA7 becomes "a7" (or "A7" with `upper`).
    hex[2 * i] = digits[data[i] >> 4];
    hex[2 * i + 1] = digits[data[i] & 0x0F];
  }
  return hex;
}

bool HexDecode(std::string_view text, std::vector<uint8_t>& out) {
  if (text.size() % 2) return false;
  // Digits are decoded into a local vector and moved out only on success, so `out` is left
  // untouched by any failure.
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // The cast through unsigned char stops a byte above 0x7F from becoming a negative char; such a
    // byte still answers -1.
    const int high = HexDigitValue(static_cast<unsigned char>(text[i]));
    const int low = HexDigitValue(static_cast<unsigned char>(text[i + 1]));
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  out = std::move(bytes);
  return true;
}

}  // namespace Kestrilon::Platform
