// The download's file on a standard file stream (the Windows build: the C++ library opens wide paths).
#include <fstream>

#include "net/download_file.h"
#include "platform/status.h"

namespace Kestrilon::Network {

struct DownloadFile::Handle {
  std::ofstream stream;
};

// Takes no nativeView, so nativeView_ keeps false and no call here changes redirection.
DownloadFile::DownloadFile(std::filesystem::path path) : path_(std::move(path)), handle_(std::make_unique<Handle>()) {}
DownloadFile::~DownloadFile() = default;

int32_t DownloadFile::Create() {
  if (path_.empty()) return Platform::ERROR_PATH_NOT_FOUND;
  std::error_code error;
  const std::filesystem::path folder = path_.parent_path();
  // Checked first because a failed open gives no reason: a missing parent folder then reports
  // ERROR_PATH_NOT_FOUND instead of ERROR_ACCESS_DENIED.
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) return Platform::ERROR_PATH_NOT_FOUND;
  handle_->stream.open(path_, std::ios::binary | std::ios::trunc);
  if (!handle_->stream.is_open()) return Platform::ERROR_ACCESS_DENIED;
  // Tested by path after opening: a device path such as NUL is not a regular file, and a query
  // error also counts as not regular.
  regular_ = std::filesystem::is_regular_file(path_, error);
  return Platform::ERROR_SUCCESS;
}

int32_t DownloadFile::Write(const char* data, size_t size) {
  handle_->stream.write(data, static_cast<std::streamsize>(size));
  // Stream errors stick, so after one failed write every later Write and Close also answer
  // ERROR_WRITE_FAULT.
  return handle_->stream ? Platform::ERROR_SUCCESS : Platform::ERROR_WRITE_FAULT;
}

int32_t DownloadFile::Close() {
  if (!handle_->stream.is_open()) return Platform::ERROR_SUCCESS;
  handle_->stream.close();
  // Closing flushes the buffered bytes, so a write error can first show here.
  return handle_->stream ? Platform::ERROR_SUCCESS : Platform::ERROR_WRITE_FAULT;
}

void DownloadFile::Remove() {
  if (handle_->stream.is_open()) handle_->stream.close();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace Kestrilon::Network
