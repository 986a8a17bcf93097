/*
 * Linux side of the descriptor layer: thin calls over open, fstat, poll, fsync and their kin that
 * report failure as an empty UniqueFd, -1, false or an errno value instead of throwing. Every
 * opener hands back a UniqueFd, so a caller that drops the result closes the descriptor. WriteAll,
 * ReadFully and ReadFullyAt loop over EINTR and short transfers. WriteFileAtomically chains
 * OpenForWriting, WriteAll and Close before its rename. OpenRootOwnedFile opens the file first,
 * then judges it with fstat and every folder above it with stat, along the given path and the
 * resolved one.
 */
#include "platform/fd/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

namespace Kestrilon::Platform {

void UniqueFd::Reset(int fd) {
  // Resetting to the descriptor already held keeps it open; closing it would leave fd_ naming a
  // closed, possibly reused, number.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  // Release comes first, so fd_ is -1 even when close fails.
  const int fd = Release();
  return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

UniqueFd OpenForReading(const std::filesystem::path& path) {
  // O_NONBLOCK makes opening a FIFO with no writer return at once, and the flag stays set for
  // later reads; O_NOCTTY keeps a terminal from becoming the controlling one.
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

int64_t FileSize(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int StatOpenFile(int fd, OpenFileStatus& status) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  status.regular = S_ISREG(info.st_mode);
  status.folder = S_ISDIR(info.st_mode);
  status.size = static_cast<uint64_t>(info.st_size);
  return 0;
}

UniqueFd OpenForWriting(const std::filesystem::path& path, WriteMode mode, uint32_t permissions, bool followLink) {
  // Every mode creates a missing file, and the umask trims the creation mode: 0644 under umask 077
  // gives 0600.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (mode == WriteMode::Replace) flags |= O_TRUNC;
  if (mode == WriteMode::Append) flags |= O_APPEND;
  // With O_NOFOLLOW, open fails with ELOOP when the last path component is a symlink.
  if (!followLink) flags |= O_NOFOLLOW;
  return UniqueFd(::open(path.c_str(), flags, static_cast<mode_t>(permissions)));
}

std::vector<bool> WaitUntilReadable(const std::vector<int>& fds, int timeoutMs) {
  std::vector<pollfd> polled;
  for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
  std::vector<bool> ready(fds.size(), false);
  // A timeout (0) or an error, EINTR included (-1), leaves every flag false.
  if (::poll(polled.data(), polled.size(), timeoutMs) <= 0) return ready;
  // Hang-up and error count as ready, so the caller learns of the end or failure by reading;
  // POLLNVAL sets no flag.
  for (size_t i = 0; i < polled.size(); ++i) ready[i] = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return ready;
}

int64_t ReadSome(int fd, void* out, size_t size) { return ::read(fd, out, size); }

std::FILE* SetStandardOutputAside() {
  // Flushing first sends output still buffered for the old standard output there, not to standard
  // error after dup2.
  std::fflush(stdout);
  const int own = ::dup(STDOUT_FILENO);
  std::FILE* stream = own >= 0 ? ::fdopen(own, "w") : nullptr;
  if (stream == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
  ::fcntl(own, F_SETFD, FD_CLOEXEC);
  return stream;
}

int SyncToDisk(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int TruncateTo(int fd, uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno; }

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  // The pid suffix keeps two processes from sharing one temporary: "state.json" written by pid
  // 4242 goes through "state.json.tmp-4242".
  temporary += ".tmp-" + std::to_string(::getpid());
  UniqueFd fd = OpenForWriting(temporary, WriteMode::Replace);
  if (!fd.IsOpen()) return false;
  const bool written = WriteAll(fd.Get(), bytes) == 0;
  // Rename runs only after the write and the close both succeed, so the target holds either the
  // old file or the whole new one.
  const bool closed = fd.Close() == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<FileOwnership> ReadFileOwnership(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits.
  return FileOwnership{info.st_uid, info.st_gid, static_cast<uint32_t>(info.st_mode & 07777)};
}

void TakeOwnership(int fd, const FileOwnership& ownership) {
  if (::fchown(fd, ownership.user, ownership.group) != 0) {
    // Not allowed (a user who may not give the file away): the file stays the writer's.
  }
  (void)::fchmod(fd, ownership.mode);
}

// access checks the real user, not the effective one.
int CheckWriteAccess(const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0 ? 0 : errno; }

bool MayCreateFilesIn(const std::filesystem::path& folder) {
  // The effective user's rights decide, as they decide the opens that follow.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

int WriteAll(int fd, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;  // nothing taken and no reason given: do not spin
    next += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

namespace {

std::string ModeText(mode_t mode) {
  char text[8];
  // Only the low twelve bits are printed: 0100664 gives "0664", which fits the 8-byte buffer with
  // its terminator.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why a file or folder someone else than root could have changed is not trusted; empty when only root
// could.
std::string UntrustedBecause(const std::filesystem::path& path, const struct stat& info) {
  const bool folder = S_ISDIR(info.st_mode);
  const std::string what = (folder ? "the folder " : "") + path.string();
  if (info.st_uid != 0) return what + " belongs to user " + std::to_string(info.st_uid) + ", not root";
  // Group or other write bits make a path untrusted unless it is a folder with the sticky bit:
  // 01777 passes, 0775 fails.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(folder && (info.st_mode & S_ISVTX) != 0))
    return what + " may be written by others (mode " + ModeText(info.st_mode) + ")";
  return {};
}

// The folders above `path` (an absolute path), each as stat finds it through links.
std::string UntrustedFolderAbove(const std::filesystem::path& path) {
  // For /etc/app/conf this checks /etc/app, then /etc, then /; because stat follows links, each
  // folder is judged by its target.
  for (std::filesystem::path folder = path.parent_path();; folder = folder.parent_path()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return "the folder " + folder.string() + " cannot be looked at";
    if (std::string why = UntrustedBecause(folder, info); !why.empty()) return why;
    if (folder == folder.root_path() || folder.parent_path() == folder) return {};
  }
}

}  // namespace

UniqueFd OpenRootOwnedFile(const std::filesystem::path& path, std::string& why) {
  why.clear();
  std::error_code error;
  // An absolute path lets the upward walk reach the root instead of ending at an empty relative
  // parent.
  const std::filesystem::path given = std::filesystem::absolute(path, error);
  if (error) {
    why = path.string() + " cannot be looked at";
    return {};
  }
  UniqueFd file(::open(given.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.IsOpen()) {
    // ENOENT leaves `why` empty, which is how a missing file is told from a refused one.
    if (errno != ENOENT) why = given.string() + " cannot be read";
    return {};
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    why = given.string() + " is not a plain file";
    return {};
  }
  why = UntrustedBecause(given, info);
  // Along the path as given: whoever may write a folder there may put a link in it. Along the path the
  // links lead to: whoever may write a folder there may replace the file.
  if (why.empty()) why = UntrustedFolderAbove(given);
  if (why.empty()) {
    // realpath allocates its result with malloc; the owner frees it with free.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(given.c_str(), nullptr), &std::free);
    why = real ? UntrustedFolderAbove(real.get()) : given.string() + " cannot be looked at";
  }
  if (!why.empty()) return {};
  return file;
}

size_t ReadFully(int fd, void* out, size_t size, int* error) {
  if (error) *error = 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, static_cast<char*>(out) + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    // `error` is set only by a failed read; at the end of input it stays 0. Asking 100 bytes of a
    // 60-byte file returns 60 with error 0.
    if (got < 0 && error) *error = errno;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool ReadFullyAt(int fd, uint64_t offset, void* out, size_t size) {
  auto* cursor = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t got = ::pread(fd, cursor, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A partial read followed by end of file still returns false, with `out` only partly filled.
    if (got <= 0) return false;  // an error, or the end of the file
    cursor += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace Kestrilon::Platform
