/*
 * Folds Win32 error codes into errno values with one switch, several codes to each errno, so the
 * original code cannot be recovered from the result.
 */
#pragma once
// The errno value nearest a Win32 error code, for the Windows implementations of headers that report
// failures the way the C library does (platform/fd, platform/process).
#include <cerrno>

#include "platform/win32_api.h"

namespace Kestrilon::Platform {

// ERROR_SUCCESS gives 0, so a caller may pass a code that reports no failure and still get a valid
// errno.
inline int ErrnoFromWin32Error(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
    // Refusals of every kind land on EACCES, so a sharing violation and a missing privilege look
    // alike to the caller.
    case ERROR_ELEVATION_REQUIRED: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_BAD_FORMAT: return ENOEXEC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_BUSY:
    case ERROR_USER_MAPPED_FILE: return EBUSY;
    // Any code not listed, such as ERROR_WINHTTP_TIMEOUT, becomes EIO rather than an error of its
    // own.
    default: return EIO;
  }
}

}  // namespace Kestrilon::Platform
