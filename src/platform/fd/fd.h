#pragma once
// File descriptors: one owner that closes them, and reads and writes that carry on after EINTR and
// short transfers, for every place that holds a raw descriptor (files, pipes, sockets, lock files); and
// the few calls on host files (opening, syncing, modes and owners, rights) that the layers above need.
// On Windows a descriptor is the C runtime's, over a Win32 handle; "close-on-exec" there means the
// handle is not inherited by the programs this process starts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What an open file is now.
struct OpenFileStatus {
  bool regular = false;  // a plain file, not a folder, FIFO or device
  bool folder = false;
  uint64_t size = 0;
};
// 0, or the errno of the failed look.
int StatOpenFile(int fd, OpenFileStatus& status);

// How OpenForWriting treats what the file holds.
enum class WriteMode {
  Replace,    // emptied first
  Overwrite,  // kept, written over from the start
  Append,     // kept, every write goes to its end
};
// Opens a file for writing, close-on-exec, creating it with `permissions` (less the umask) when it is
// missing; with `followLink` false a link in the file's place is refused. An empty owner when it cannot
// be opened, errno telling why. Windows has no mode bits: a file created without the owner's write bit
// is made read-only there, and a link is a reparse point.
UniqueFd OpenForWriting(const std::filesystem::path& path, WriteMode mode, uint32_t permissions = 0644,
                        bool followLink = true);
// Waits up to `timeoutMs` (-1: no limit) until one of `fds` can be read, has ended or failed: one flag
// per descriptor, all false after the time or an error. With no descriptors it only waits. On Windows
// (pipes, consoles, files, mailboxes' mailslots) it looks at them every few milliseconds.
std::vector<bool> WaitUntilReadable(const std::vector<int>& fds, int timeoutMs);

// This process's standard input.
inline constexpr int kStandardInput = 0;
// One read of what the descriptor has now (it waits when there is nothing yet): the count, 0 at the
// end, or -1 with errno telling why.
int64_t ReadSome(int fd, void* out, size_t size);
// A stream on this process's standard output, which then leads to standard error instead, so what the
// programs it starts print no longer mixes into what it writes there; null (nothing changed) when that
// cannot be done.
std::FILE* SetStandardOutputAside();

// 0, or the errno of the failed call.
int SyncToDisk(int fd);
int TruncateTo(int fd, uint64_t size);
// Writes `bytes` to a new file beside `path` and renames it over `path`, so a reader sees the old file or
// the whole new one; false (and nothing left behind) when it fails.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// A file's owner and mode bits, for a replacement to take them over. Windows has neither: a replacement
// written beside a file takes its rights from the folder as the file did, so only the read-only
// attribute is carried, as the owner's write bit (user and group are 0).
struct FileOwnership {
  uint32_t user = 0;
  uint32_t group = 0;
  uint32_t mode = 0;  // permission bits, set-id and sticky bits
};
// The file's (through a link), or nullopt when it does not exist or cannot be looked at.
std::optional<FileOwnership> ReadFileOwnership(const std::filesystem::path& path);
// Gives the open file that owner where this process may, and that mode whatever the umask.
void TakeOwnership(int fd, const FileOwnership& ownership);

// 0 when the process's real user may write the file, else the errno that says why not. On Windows the
// read-only attribute and the file's DACL for this process decide; a file a running program holds open
// still counts as writable, since it can be replaced.
int CheckWriteAccess(const std::filesystem::path& path);
// Whether the process's effective user may create and rename files in the folder (on Windows: the
// folder's DACL, asked by creating a probe file that goes when closed).
bool MayCreateFilesIn(const std::filesystem::path& folder);

#ifndef _WIN32
// Opens a file of the system's own settings for reading only when no one but root can have written
// it: the file (links followed) and every folder above it, along the path as given and along the path
// the links lead to, are owned by root and writable by no one else. A folder others may write counts
// only with its sticky bit (as /tmp), where they can neither rename nor remove root's entries. Anything
// else gives an empty owner and `why` says what is wrong; a file that does not exist gives an empty owner
// and an empty `why`.
UniqueFd OpenRootOwnedFile(const std::filesystem::path& path, std::string& why);
#endif

// Reads until `size` bytes have arrived or the input ends: the count read. When a read fails, `error`
// (optional) receives its errno; otherwise 0. Async-signal-safe.
size_t ReadFully(int fd, void* out, size_t size, int* error = nullptr);
// The same from a position of the file (pread), leaving the descriptor's offset alone; true only when
// all `size` bytes were read. (On Windows the offset is moved and put back: one reader per descriptor.)
bool ReadFullyAt(int fd, uint64_t offset, void* out, size_t size);

}  // namespace Kestrilon::Platform
