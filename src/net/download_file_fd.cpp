// The download's file on a file descriptor (platform/fd), close-on-exec like every file the program opens.
#include <cerrno>

#include "net/download_file.h"
#include "platform/fd/fd.h"
#include "platform/fs/fs.h"
#include "platform/status.h"

namespace Kestrilon::Network {
namespace {

// Maps the errno of a failed open to the code Create returns: a missing folder or a path part that
// is not a folder both give ERROR_PATH_NOT_FOUND, and every errno not listed (EACCES, EISDIR,
// EROFS, ...) gives ERROR_ACCESS_DENIED.
int32_t CreateErrorOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return Platform::ERROR_PATH_NOT_FOUND;
    case ENOSPC: return Platform::ERROR_DISK_FULL;
    case ENAMETOOLONG: return Platform::ERROR_FILENAME_EXCED_RANGE;
    default: return Platform::ERROR_ACCESS_DENIED;
  }
}

}  // namespace

struct DownloadFile::Handle {
  Platform::UniqueFd fd;
};

DownloadFile::DownloadFile(std::filesystem::path path, bool nativeView)
    : path_(std::move(path)), nativeView_(nativeView), handle_(std::make_unique<Handle>()) {}
DownloadFile::~DownloadFile() = default;

int32_t DownloadFile::Create() {
  if (path_.empty()) return Platform::ERROR_PATH_NOT_FOUND;
  {
    // Redirection is off for the open only; the guard ends with this scope, so the stat below and
    // later writes run with it on.
    const Platform::FsRedirectionOff native(nativeView_);
    handle_->fd = Platform::OpenForWriting(path_, Platform::WriteMode::Replace);
  }
  // errno is read straight after the failed open, before any other call can change it.
  if (!handle_->fd.IsOpen()) return CreateErrorOf(errno);
  Platform::OpenFileStatus status;
  // A failed stat leaves the file counted as not regular.
  regular_ = Platform::StatOpenFile(handle_->fd.Get(), status) == 0 && status.regular;  // not /dev/null or NUL
  return Platform::ERROR_SUCCESS;
}

int32_t DownloadFile::Write(const char* data, size_t size) {
  // WriteAll answers an errno value: ENOSPC gives ERROR_DISK_FULL, and any other error gives
  // ERROR_WRITE_FAULT.
  if (const int error = Platform::WriteAll(handle_->fd.Get(), data, size); error != 0)
    return error == ENOSPC ? Platform::ERROR_DISK_FULL : Platform::ERROR_WRITE_FAULT;
  return Platform::ERROR_SUCCESS;
}

int32_t DownloadFile::Close() {
  // A file never opened, or already closed, closes successfully.
  if (handle_->fd.IsOpen() && handle_->fd.Close() != 0) return Platform::ERROR_WRITE_FAULT;
  return Platform::ERROR_SUCCESS;
}

void DownloadFile::Remove() {
  // The descriptor is dropped before the removal, and its close result is ignored.
  handle_->fd.Reset();
  const Platform::FsRedirectionOff native(nativeView_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::filesystem::space_info DownloadFile::Space(std::error_code& error) const {
  const Platform::FsRedirectionOff native(nativeView_);
  return std::filesystem::space(path_, error);
}

}  // namespace Kestrilon::Network
