#pragma once
// File descriptors: one owner that closes them, and reads and writes that carry on after EINTR and
// short transfers, for every place that holds a raw descriptor (files, pipes, sockets, lock files).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace Kestrilon::Platform {

// Owns one descriptor (-1 for none) and closes it when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void Reset(int fd = -1);
  // Closes and gives the errno close reported, 0 when it succeeded: a write error of a network file
  // system may only show here.
  int Close();

 private:
  int fd_ = -1;
};

// Writes every byte, carrying on after EINTR and short writes: 0, or the errno of the write that failed.
// Async-signal-safe (a forked child may use it).
int WriteAll(int fd, const void* data, size_t size);
inline int WriteAll(int fd, std::string_view bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

// Opens an existing file for reading, close-on-exec and without waiting on a FIFO or a device: an empty
// owner when it cannot be opened.
UniqueFd OpenForReading(const std::filesystem::path& path);
// The size the open file has now, -1 when it cannot be known.
int64_t FileSize(int fd);

// Reads until `size` bytes have arrived or the input ends: the count read. When a read fails, `error`
// (optional) receives its errno; otherwise 0. Async-signal-safe.
size_t ReadFully(int fd, void* out, size_t size, int* error = nullptr);
// The same from a position of the file (pread), leaving the descriptor's offset alone; true only when
// all `size` bytes were read.
bool ReadFullyAt(int fd, uint64_t offset, void* out, size_t size);

}  // namespace Kestrilon::Platform
