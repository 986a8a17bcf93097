#pragma once
// The file a download writes: created (or emptied) when the answer is accepted, written as the body
// arrives, removed when the body is refused. Errors are Windows error codes. A 64-bit entry's file
// (nativeView) is created, removed and measured with the file-system redirection off, and written with
// it on. Private to net/.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace Kestrilon::Network {

class DownloadFile {
 public:
  explicit DownloadFile(std::filesystem::path path, bool nativeView = false);
  ~DownloadFile();
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // Creates or truncates the file: ERROR_SUCCESS, ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL, ...
  int32_t Create();
  // A plain file (not a device such as /dev/null or NUL), whose file system's free space counts.
  bool IsRegular() const { return regular_; }
  int32_t Write(const char* data, size_t size);
  // Closes the file; a write error that only shows on closing is ERROR_WRITE_FAULT.
  int32_t Close();
  // Closes and removes the file.
  void Remove();
  const std::filesystem::path& Path() const { return path_; }
  // The space of the file's file system.
  std::filesystem::space_info Space(std::error_code& error) const;

  struct Handle;

 private:
  std::filesystem::path path_;
  bool nativeView_ = false;
  bool regular_ = false;
  std::unique_ptr<Handle> handle_;
};

}  // namespace Kestrilon::Network
