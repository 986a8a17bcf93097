#pragma once
// The byte forms Windows data take: little-endian integers, UTF-16LE text and hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrilon::Platform {

// ---- Little-endian integers (registry values, PE files, certificate store blobs)

constexpr uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr uint32_t ReadLe32(const uint8_t* p) { return uint32_t{ReadLe16(p)} | uint32_t{ReadLe16(p + 2)} << 16; }
constexpr uint64_t ReadLe64(const uint8_t* p) { return uint64_t{ReadLe32(p)} | uint64_t{ReadLe32(p + 4)} << 32; }
constexpr void WriteLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
constexpr void WriteLe32(uint8_t* p, uint32_t value) {
  WriteLe16(p, static_cast<uint16_t>(value));
  WriteLe16(p + 2, static_cast<uint16_t>(value >> 16));
}
constexpr void WriteLe64(uint8_t* p, uint64_t value) {
  WriteLe32(p, static_cast<uint32_t>(value));
  WriteLe32(p + 4, static_cast<uint32_t>(value >> 32));
}
// The value's bytes appended to `out`.
void AppendLe16(std::vector<uint8_t>& out, uint16_t value);
void AppendLe32(std::vector<uint8_t>& out, uint32_t value);
void AppendLe64(std::vector<uint8_t>& out, uint64_t value);

// ---- UTF-16LE (registry text, .reg files, the pending-rename list)

// The text's code units as bytes, low byte first; with `terminate` a null unit follows.
std::vector<uint8_t> ToUtf16LeBytes(std::u16string_view text, bool terminate = false);
// The code units of `size` bytes (an odd last byte is ignored); null units are kept.
std::u16string FromUtf16LeBytes(const uint8_t* data, size_t size);

// ---- Hexadecimal

// 0-15 for a hexadecimal digit of either case, -1 for anything else.
constexpr int HexDigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
// Two digits per byte, lower case unless `upper`.
std::string HexEncode(const uint8_t* data, size_t size, bool upper = false);
inline std::string HexEncode(std::string_view bytes, bool upper = false) {
  return HexEncode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), upper);
}
// The bytes of pairs of digits (either case); false for an odd count or a character that is no digit.
bool HexDecode(std::string_view text, std::vector<uint8_t>& out);

}  // namespace Kestrilon::Platform
