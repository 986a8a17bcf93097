/*
 * Reads and writes unsigned integers low byte first, at a raw pointer or at the end of a vector;
 * the readers and WriteLe32 assume the caller has checked that enough bytes follow p.
 */
#pragma once
// Little-endian integers in byte buffers (registry values, Windows file formats).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kestrilon::Platform {

// The bytes 0x34 0x12 give 0x1234.
inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void WriteLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void AppendLe16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace Kestrilon::Platform
