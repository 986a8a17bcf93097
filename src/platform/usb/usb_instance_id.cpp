// Vendor and product ids from the device ids Windows gives USB devices.
#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "platform/usb/usb.h"

namespace Kestrilon::Platform {
namespace {

// Four hexadecimal digits at `at`, moving past them.
std::optional<uint16_t> ReadHex4(std::string_view text, size_t& at) {
  // Needs four characters left at `at`; on a non-hexadecimal digit it gives nullopt with `at`
  // already moved, which callers ignore because they give up too.
  if (text.size() < at + 4) return std::nullopt;
  uint16_t value = 0;
  for (size_t end = at + 4; at < end; ++at) {
    const int digit = HexDigitValue(static_cast<unsigned char>(text[at]));
    if (digit < 0) return std::nullopt;
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return value;
}

// Moves `at` past `word` only when the text there matches it exactly.
bool Takes(std::string_view text, size_t& at, std::string_view word) {
  if (text.substr(at, word.size()) != word) return false;
  at += word.size();
  return true;
}

}  // namespace

// The id is lower-cased first, so "USB\VID_096E&PID_0713\5&1A2B&0&1" gives vendor 0x096E and
// product 0x0713, while "USB\ROOT_HUB30\..." fails at the "vid_" check.
std::optional<UsbIds> ParseUsbInstanceId(std::string_view id) {
  const std::string lower = AsciiLower(id);
  size_t at = 0;
  UsbIds ids;
  if (!Takes(lower, at, "usb\\vid_")) return std::nullopt;
  const auto vendor = ReadHex4(lower, at);
  if (!vendor || !Takes(lower, at, "&pid_")) return std::nullopt;
  const auto product = ReadHex4(lower, at);
  if (!product) return std::nullopt;
  // A fifth hexadecimal digit such as "&PID_07134" is rejected: after the product id only the end,
  // a backslash or an ampersand may follow.
  if (at < lower.size() && lower[at] != '\\' && lower[at] != '&') return std::nullopt;
  if (lower.compare(at, 4, "&mi_") == 0) return std::nullopt;
  ids.vendorId = *vendor;
  ids.productId = *product;
  return ids;
}

}  // namespace Kestrilon::Platform
