#pragma once
// Reading a file's bytes at offsets, bounds-checked, for the version readers (private to platform/pe).
#include <cstdint>
#include <cstring>

#include "platform/bytes/bytes.h"
#include "platform/fd/fd.h"

namespace Kestrilon::Platform {

struct FixedFileInfo;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool Read(uint64_t offset, void* out, size_t length) const = 0;

  bool U16(uint64_t offset, uint16_t* value) const {
    uint8_t b[2];
    if (!Read(offset, b, sizeof b)) return false;
    *value = ReadLe16(b);
    return true;
  }
  bool U32(uint64_t offset, uint32_t* value) const {
    uint8_t b[4];
    if (!Read(offset, b, sizeof b)) return false;
    *value = ReadLe32(b);
    return true;
  }
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(uint64_t offset, void* out, size_t length) const override {
    if (offset > size_ || length > size_ - offset) return false;
    if (length) std::memcpy(out, data_ + offset, length);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool Read(uint64_t offset, void* out, size_t length) const override { return ReadFullyAt(fd_, offset, out, length); }

 private:
  int fd_;
};

// The version note of an ELF program (see pe.h); false when the bytes are no ELF file with one.
bool FindElfVersionNote(const ByteSource& source, FixedFileInfo* out);
// The version block of a PE file, else the version note of an ELF one.
bool FindVersionInSource(const ByteSource& source, FixedFileInfo* out);

}  // namespace Kestrilon::Platform
