// Descriptors on Windows: the C runtime's descriptors over Win32 handles, so the header's `int fd` means
// the same on both systems. Reads and writes go to the handle itself (ReadFile, WriteFile): bytes as
// they are, and the Win32 error of a failure rather than the runtime's rougher errno. Files are opened with CreateFileW (sharing read, write and delete, as a POSIX
// open does not lock a file against renames) and handed to the runtime; no descriptor is inherited by the
// programs this process starts (the runtime's _O_NOINHERIT, the handle's own inheritance off).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/fd/fd.h"
#include "platform/win32_api.h"
#include "platform/win32_errno.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace Kestrilon::Platform {
namespace {

// At most this many bytes per ReadFile or WriteFile (their counts are a DWORD).
constexpr size_t kMaxTransfer = 1u << 30;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Sets errno from the thread's last Win32 error and gives an empty owner.
UniqueFd FailWithLastError() {
  errno = ErrnoFromWin32Error(::GetLastError());
  return UniqueFd();
}

// A handle the runtime takes over as a descriptor; the handle is closed when that fails.
UniqueFd AdoptHandle(HANDLE handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    const int error = errno;
    ::CloseHandle(handle);
    errno = error;
  }
  return UniqueFd(fd);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether the handle's object has something to read now, has ended or failed.
bool IsReadable(HANDLE handle) {
  // A mailslot (platform/sync's mailboxes) while a message waits in it.
  DWORD nextMessage = 0;
  if (::GetMailslotInfo(handle, nullptr, &nextMessage, nullptr, nullptr)) return nextMessage != MAILSLOT_NO_MESSAGE;
  switch (::GetFileType(handle)) {
    case FILE_TYPE_PIPE: {
      // An anonymous pipe cannot be waited on: look at what it holds (a closed writer is its end).
      DWORD available = 0;
      if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) return true;
      return available > 0;
    }
    case FILE_TYPE_DISK:
      return true;  // a file never blocks a read
    default:
      // A console input is signalled while it holds input events; events and other waitable objects
      // while they are set.
      return ::WaitForSingleObject(handle, 0) != WAIT_TIMEOUT;
  }
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::_close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  const int fd = Release();
  return fd >= 0 && ::_close(fd) != 0 ? errno : 0;
}

UniqueFd OpenForReading(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailWithLastError();
  return AdoptHandle(handle, _O_RDONLY);
}

int64_t FileSize(int fd) { return ::_filelengthi64(fd); }

int StatOpenFile(int fd, OpenFileStatus& status) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  status = OpenFileStatus{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) return 0;  // a pipe or a device: neither file nor folder
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return ErrnoFromWin32Error(::GetLastError());
  status.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.regular = !status.folder;
  status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return 0;
}

UniqueFd OpenForWriting(const std::filesystem::path& path, WriteMode mode, uint32_t permissions, bool followLink) {
  // Appending asks only for FILE_APPEND_DATA, so every write lands at the end, as with O_APPEND.
  const DWORD access = mode == WriteMode::Append ? (FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES)
                                                 : (GENERIC_WRITE | FILE_READ_ATTRIBUTES);
  // Windows has no mode bits: a file created without the owner's write bit is made read-only.
  const DWORD attributes = (permissions & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  const DWORD flags = followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_ALWAYS, attributes | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailWithLastError();
  // A device (NUL, a console, a port) is no link and has no length to cut: it is written as it is, as
  // opening /dev/null with O_TRUNC is.
  const bool isFile = ::GetFileType(handle) == FILE_TYPE_DISK;
  if (!followLink && isFile) {
    // The link itself was opened: refuse it as O_NOFOLLOW does.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ::CloseHandle(handle);
      errno = ELOOP;
      return UniqueFd();
    }
  }
  if (mode == WriteMode::Replace && isFile && !::SetEndOfFile(handle)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    errno = ErrnoFromWin32Error(error);
    return UniqueFd();
  }
  return AdoptHandle(handle, mode == WriteMode::Append ? (_O_WRONLY | _O_APPEND) : _O_WRONLY);
}

std::vector<bool> WaitUntilReadable(const std::vector<int>& fds, int timeoutMs) {
  // Pipes, consoles and files have no common wait on Windows: look at each in turn, a few milliseconds
  // apart, until one is ready or the time is up.
  std::vector<bool> ready(fds.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool any = false;
    for (size_t i = 0; i < fds.size(); ++i) {
      HANDLE handle = HandleOf(fds[i]);
      ready[i] = handle != INVALID_HANDLE_VALUE && IsReadable(handle);
      any = any || ready[i];
    }
    if (any) return ready;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return ready;
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs == 0 ? 0 : 5));
  }
}

int64_t ReadSome(int fd, void* out, size_t size) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  DWORD got = 0;
  if (!::ReadFile(handle, out, static_cast<DWORD>(std::min(size, kMaxTransfer)), &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;  // the writer has gone: the end
    errno = ErrnoFromWin32Error(error);
    return -1;
  }
  return got;
}

std::FILE* SetStandardOutputAside() {
  std::fflush(stdout);
  const int own = ::_dup(1);
  if (own < 0) return nullptr;
  // The kept copy is not inherited; the programs started later get standard error as their output.
  ::SetHandleInformation(HandleOf(own), HANDLE_FLAG_INHERIT, 0);
  std::FILE* stream = ::_fdopen(own, "wb");  // the bytes written are the protocol: no CR added
  if (stream == nullptr || ::_dup2(2, 1) < 0) return nullptr;
  ::SetStdHandle(STD_OUTPUT_HANDLE, ::GetStdHandle(STD_ERROR_HANDLE));
  return stream;
}

int SyncToDisk(int fd) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  return ::FlushFileBuffers(handle) ? 0 : ErrnoFromWin32Error(::GetLastError());
}

int TruncateTo(int fd, uint64_t size) { return ::_chsize_s(fd, static_cast<long long>(size)); }

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + std::to_string(::GetCurrentProcessId());
  UniqueFd fd = OpenForWriting(temporary, WriteMode::Replace);
  if (!fd.IsOpen()) return false;
  const bool written = WriteAll(fd.Get(), bytes) == 0 && SyncToDisk(fd.Get()) == 0;
  const bool closed = fd.Close() == 0;
  if (!written || !closed ||
      !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

// Windows files have no owner and mode to carry over: a replacement written beside the file takes its
// rights from the folder, as the file did. Only the read-only attribute counts, as the owner's write bit.
std::optional<FileOwnership> ReadFileOwnership(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return FileOwnership{0, 0, (attributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u};
}

void TakeOwnership(int fd, const FileOwnership& ownership) {
  if (ownership.mode & 0200) return;
  HANDLE handle = HandleOf(fd);
  BY_HANDLE_FILE_INFORMATION file{};
  if (!::GetFileInformationByHandle(handle, &file)) return;
  // Zero times are left as they are. SetFileInformationByHandle is Vista's; Windows XP sets the same
  // record (FileBasicInformation, 4) through the native call beneath it.
  FILE_BASIC_INFO info{};
  info.FileAttributes = file.dwFileAttributes | FILE_ATTRIBUTE_READONLY;
  using SetInformation = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD);
  using NtSetInformation = LONG(WINAPI*)(HANDLE, void* status, void*, ULONG, int infoClass);
  if (auto set = SystemFunction<SetInformation>(L"kernel32.dll", "SetFileInformationByHandle")) {
    (void)set(handle, FileBasicInfo, &info, sizeof info);
  } else if (auto ntSet = SystemFunction<NtSetInformation>(L"ntdll.dll", "NtSetInformationFile")) {
    ULONG_PTR status[2] = {};  // IO_STATUS_BLOCK
    (void)ntSet(handle, status, &info, sizeof info, 4);
  }
}

bool IsReadOnlyFile(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (attributes & FILE_ATTRIBUTE_READONLY);
}

int CheckWriteAccess(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoFromWin32Error(::GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return 0;  // a folder's rights are asked by MayCreateFilesIn
  if (attributes & FILE_ATTRIBUTE_READONLY) return EACCES;
  // The DACL decides: ask for write access without changing anything. A file another program holds open
  // without sharing (a running program) is still one we may replace.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_WRITE_DATA, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION ? 0 : ErrnoFromWin32Error(error);
  }
  ::CloseHandle(handle);
  return 0;
}

bool MayCreateFilesIn(const std::filesystem::path& folder) {
  // The folder's DACL for this process's token: creating a probe file (gone when closed) asks it.
  const std::filesystem::path probe =
      folder / (L".kestrilon-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(::GetCurrentThreadId()));
  HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(handle);
  return true;
}

int WriteAll(int fd, const void* data, size_t size) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(handle, next, static_cast<DWORD>(std::min(size, kMaxTransfer)), &written, nullptr))
      return ErrnoFromWin32Error(::GetLastError());
    if (written == 0) return EIO;  // nothing taken and no reason given: do not spin
    next += written;
    size -= written;
  }
  return 0;
}

size_t ReadFully(int fd, void* out, size_t size, int* error) {
  if (error) *error = 0;
  size_t done = 0;
  while (done < size) {
    const int64_t got = ReadSome(fd, static_cast<char*>(out) + done, size - done);
    if (got < 0 && error) *error = errno;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool ReadFullyAt(int fd, uint64_t offset, void* out, size_t size) {
  // Windows has no pread on a synchronous handle: read at the offset and put the position back.
  const int64_t position = ::_telli64(fd);
  if (position < 0 || ::_lseeki64(fd, static_cast<int64_t>(offset), SEEK_SET) < 0) return false;
  const bool complete = ReadFully(fd, out, size) == size;
  ::_lseeki64(fd, position, SEEK_SET);
  return complete;
}

}  // namespace Kestrilon::Platform
