// Whole-file reading and writing.
#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fd/fd.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "util/file_helpers.h"
#include "util/file_helpers_internal.h"

namespace Kestrilon::Util {
namespace {

namespace fs = std::filesystem;
using namespace Platform;

int OpenRegularForReading(const fs::path& path) { return Platform::OpenForReading(path).Release(); }

// Reads the open file whole: its size (all 64 bits), then that many bytes.
HRESULT ReadOpenFile(int fd, std::string& out) {
  OpenFileStatus status;
  if (const int error = StatOpenFile(fd, status); error != 0) return HResultFromErrno(error);
  if (status.folder) return HResultFromWin32(ERROR_ACCESS_DENIED);  // as CreateFileW on a folder
  const uint64_t size = status.size;
  try {
    out.assign(static_cast<size_t>(size), '\0');
  } catch (const std::bad_alloc&) {
    out.clear();
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    out.clear();
    return E_OUTOFMEMORY;
  }
  int error = 0;
  if (ReadFully(fd, out.data(), out.size(), &error) != out.size())
    return error ? HResultFromErrno(error) : HResultFromWin32(ERROR_HANDLE_EOF);  // the file shrank meanwhile
  return S_OK;
}

HRESULT WriteBytes(int fd, std::string_view bytes) { return HResultFromErrno(WriteAll(fd, bytes)); }

// Writes over the file's old bytes, then cuts it to the new length and syncs: it is never truncated
// first, so a failed write leaves at least the old length in place. Only for files that cannot be
// replaced by a rename.
HRESULT WriteInPlace(const fs::path& target, std::string_view bytes) {
  UniqueFd file = OpenForWriting(target, WriteMode::Overwrite, 0666);
  if (file.Get() < 0) return HResultFromErrno(errno);
  HRESULT result = WriteBytes(file.Get(), bytes);
  if (Succeeded(result)) result = HResultFromErrno(TruncateTo(file.Get(), bytes.size()));
  if (Succeeded(result)) result = HResultFromErrno(SyncToDisk(file.Get()));
  const int closeError = file.Close();
  return Failed(result) ? result : HResultFromErrno(closeError);
}

// The temporary a write of `target` uses: beside it, named after this process and a sequence number.
fs::path TemporaryFor(const fs::path& target) {
  static std::atomic<unsigned> sequence{0};
  fs::path temporary = target;
  temporary += ".tmp-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(sequence++);
  return temporary;
}

// The process id in a temporary's name ("<target>.tmp-<pid>-<n>"), or 0 when the name is not one.
int TemporaryOwner(std::string_view name, std::string_view targetName) {
  const std::string prefix = std::string(targetName) + ".tmp-";
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return 0;
  const auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)) || dash > 9) return 0;
  return static_cast<int>(std::stol(std::string(name.substr(0, dash))));
}

// A writer killed between creating its temporary and renaming it leaves the temporary beside the file.
// Those of processes that no longer exist are removed before the next write; a live process's (this
// one's included) may be a write in progress and stay.
void RemoveStaleTemporaries(const fs::path& target) {
  const std::string targetName = target.filename().string();
  std::error_code error;
  fs::directory_iterator entry(target.parent_path(), error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const int owner = TemporaryOwner(entry->path().filename().string(), targetName);
    if (owner <= 0 || owner == CurrentProcessId() || ProcessMayExist(owner)) continue;
    if (entry->is_regular_file(error)) fs::remove(entry->path(), error);
    error.clear();
  }
}

}  // namespace

std::ifstream OpenForDigest(const std::filesystem::path& file, bool nativeView) {
  const FsRedirectionOff native(nativeView);
  std::ifstream in;
  std::error_code error;
  if (!fs::is_directory(file, error)) in.open(file, std::ios::binary);  // a folder has no content
  return in;
}

HRESULT HResultFromErrno(int error) {
  switch (error) {
    case 0: return S_OK;
    case ENOENT: return HResultFromWin32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR: return HResultFromWin32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EISDIR: return HResultFromWin32(ERROR_ACCESS_DENIED);
    case EBUSY:
    case ETXTBSY: return HResultFromWin32(ERROR_SHARING_VIOLATION);
    case EEXIST: return HResultFromWin32(ERROR_FILE_EXISTS);
    case ENOTEMPTY: return HResultFromWin32(ERROR_DIR_NOT_EMPTY);
    case ENAMETOOLONG: return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
#ifdef EDQUOT  // Windows' C library has no quota error
    case EDQUOT:
#endif
    case ENOSPC: return HResultFromWin32(ERROR_DISK_FULL);
    case EROFS: return HResultFromWin32(ERROR_WRITE_PROTECT);
    case ENOMEM: return E_OUTOFMEMORY;
    case EMFILE:
    case ENFILE: return HResultFromWin32(ERROR_TOO_MANY_OPEN_FILES);
    case EINVAL: return HResultFromWin32(ERROR_INVALID_PARAMETER);
    case ELOOP: return HResultFromWin32(ERROR_DIRECTORY);
    default: return HResultFromWin32(ERROR_GEN_FAILURE);
  }
}

HRESULT ReadWholeFileUsing(const OpenForReading& open, const fs::path& hostPath, std::string& out) {
  if (hostPath.empty()) return HResultFromWin32(ERROR_PATH_NOT_FOUND);
  UniqueFd file(open(hostPath));
  if (file.Get() >= 0) return ReadOpenFile(file.Get(), out);
  const HRESULT openError = HResultFromErrno(errno);

  // A file another program holds open may still be copied: read the copy, then delete it.
  fs::path copy = hostPath;
  copy += ".copy";
  std::error_code error;
  if (!fs::copy_file(hostPath, copy, fs::copy_options::overwrite_existing, error)) {
    fs::remove(copy, error);  // a copy that failed half-way is not left behind either
    return openError;
  }
  UniqueFd copied(open(copy));
  HRESULT result;
  if (copied.Get() < 0) {
    result = HResultFromErrno(errno);
  } else {
    result = ReadOpenFile(copied.Get(), out);
    copied.Reset();
  }
  fs::remove(copy, error);
  return result;
}

HRESULT ReadWholeFile(std::u16string_view path, std::string& out, uint32_t /*attributes: nothing to do*/) {
  return ReadWholeFileUsing(OpenRegularForReading, ToHostPath(path), out);
}

HRESULT WriteWholeFile(std::u16string_view path, std::string_view bytes, uint32_t /*attributes: see header*/) {
  fs::path target = ToHostPath(path);
  if (target.empty()) return HResultFromWin32(ERROR_PATH_NOT_FOUND);
  std::error_code error;
  // Write through a link (the image's hosts file links to the real one) rather than replacing it.
  if (fs::is_symlink(target, error)) {
    fs::path resolved = fs::weakly_canonical(target, error);
    if (!error) target = resolved;
  }
  if (fs::is_directory(target, error)) return HResultFromWin32(ERROR_ACCESS_DENIED);

  const std::optional<FileOwnership> existing = ReadFileOwnership(target);
  // A file we may not write stays as it is, even though its folder would let us replace it.
  if (existing) {
    if (const int denied = CheckWriteAccess(target); denied != 0) return HResultFromErrno(denied);
  }
  RemoveStaleTemporaries(target);
  const fs::path temporary = TemporaryFor(target);
  UniqueFd out = OpenForWriting(temporary, WriteMode::Replace, existing ? existing->mode : 0666, false);
  if (out.Get() < 0) {
    const int createError = errno;
    if (createError == ENOENT || createError == ENOTDIR) return HResultFromWin32(ERROR_PATH_NOT_FOUND);
    // A folder we may not create files in, holding a file we may write: write the file in place.
    return WriteInPlace(target, bytes);
  }
  HRESULT result = WriteBytes(out.Get(), bytes);
  if (Succeeded(result)) result = HResultFromErrno(SyncToDisk(out.Get()));
  if (existing) TakeOwnership(out.Get(), *existing);  // the owner where allowed, and the mode
  const int closeError = out.Close();
  if (Succeeded(result) && closeError != 0) result = HResultFromErrno(closeError);
  if (Succeeded(result)) {
    fs::rename(temporary, target, error);
    if (error) {
      const int renameError = error.value();
      fs::remove(temporary, error);
      // A file that cannot be renamed over (a bind mount, as a container's /etc/hosts is) is written in
      // place instead.
      if (renameError == EBUSY && existing) return WriteInPlace(target, bytes);
      return HResultFromErrno(renameError);
    }
  }
  if (Failed(result)) fs::remove(temporary, error);
  return result;
}

}  // namespace Kestrilon::Util
