#pragma once
// Reading a file's bytes at offsets, bounds-checked, for the version readers (private to platform/pe).
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace Kestrilon::Platform {

struct FixedFileInfo;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool Read(uint64_t offset, void* out, size_t length) const = 0;

  bool U16(uint64_t offset, uint16_t* value) const {
    uint8_t b[2];
    if (!Read(offset, b, sizeof b)) return false;
    *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(uint64_t offset, uint32_t* value) const {
    uint8_t b[4];
    if (!Read(offset, b, sizeof b)) return false;
    *value = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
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
  bool Read(uint64_t offset, void* out, size_t length) const override {
    auto* cursor = static_cast<uint8_t*>(out);
    while (length > 0) {
      ssize_t got = ::pread(fd_, cursor, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // error or end of file
      cursor += got;
      offset += static_cast<uint64_t>(got);
      length -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The version note of an ELF program (see pe.h); false when the bytes are no ELF file with one.
bool FindElfVersionNote(const ByteSource& source, FixedFileInfo* out);

}  // namespace Kestrilon::Platform
