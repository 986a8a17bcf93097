#pragma once
// File, process and 32/64-bit helpers shared by the configuration loader, the check items, the version
// probes and the application's exit path.
//
// Paths are Windows paths (C:\..., %NAME% already expanded) or absolute Linux paths, in UTF-16; they
// resolve through the machine image (platform/fs; on Windows they are the machine's own paths). Results
// that can fail are HRESULTs (platform/status.h): 0 success, 1 success with a reservation, negative
// failure.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs/fs.h"
#include "platform/pe/pe.h"
#include "platform/status.h"

namespace Kestrilon::Util {

using Platform::HRESULT;

// File attributes as callers pass them. Hidden and system have no counterpart on Linux: they are
// accepted and ignored.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// Buffers of the Windows program: a path holds at most 259 characters, a command line 519.
using Platform::kMaxPathChars;                       // 260, terminator included
inline constexpr size_t kMaxCommandLineChars = 520;  // terminator included

// The whole content of a file (any size). When the file cannot be opened directly, it is copied to
// path + ".copy", read from there and the copy deleted again. HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)
// when fewer bytes arrived than the file's size.
HRESULT ReadWholeFile(std::u16string_view path, std::string& out,
                      uint32_t attributes = FILE_ATTRIBUTE_NORMAL);
// Creates or replaces the file with `bytes`. The file is written beside the target and renamed over
// it (keeping its owner where allowed, and its mode), so a reader (or a crash) never sees it
// half-written; a symbolic link is written through. A target that cannot be renamed over (EBUSY: a bind
// mount) is overwritten in place, cut to length and synced; it is never truncated first.
HRESULT WriteWholeFile(std::u16string_view path, std::string_view bytes,
                       uint32_t attributes = FILE_ATTRIBUTE_NORMAL);

// Moves `source` (a new file) over `target`, which may be a running program: 0 moved; 1 when the target
// can be replaced neither directly nor by moving it aside, in which case the move is recorded in the
// image's pending renames (see ApplyPendingFileRenames) and the target is left as it was; E_FAIL when the
// source is missing; else the move's error. The target is never left missing. The new file gets the
// permissions of the file it replaces (a program stays executable). When the target had to be
// moved aside to target + ".old", that file is recorded for deletion at the next start. Without
// `mayFinishAtRestart` nothing is left for the next start: a target that can be neither replaced nor moved
// aside gives the error of moving it aside, and both files stay as they were.
HRESULT MoveIntoPlace(std::u16string_view source, std::u16string_view target, bool mayFinishAtRestart = true);
// Carries out the renames and deletions recorded by MoveIntoPlace (Windows performs them at restart;
// here the program's start does). Returns how many entries were carried out; failed ones are dropped.
int ApplyPendingFileRenames();

// %NAME% expanded from the image's Windows environment. Empty for an empty text, and empty when the
// result does not fit a path buffer (rather than a truncated path).
std::u16string ExpandEnvironmentPath(std::u16string_view text);
// The same with a result code: HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when it does not fit.
HRESULT ExpandEnvironmentPath(std::u16string_view text, std::u16string& expanded);

// Where a download of `url` is stored: the folder Download beside the program (created when missing)
// when this user may write it, else kestrilon/Download in the user's cache folder ($XDG_CACHE_HOME,
// ~/.cache); in it the URL's text after its last "/" (query characters included; the whole URL when it
// has no "/"). Empty, and HRESULT_FROM_WIN32(ERROR_INVALID_NAME), when that text names no file of its own
// in the folder: nothing after the "/", ".", "..", a backslash or colon, a trailing dot or space, a Windows
// device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case and with any extension: "com1.exe"), or
// the short name of another file there (Windows); empty when the path does not fit a path buffer.
std::u16string DownloadTargetPath(std::u16string_view url);
HRESULT DownloadTargetPath(std::u16string_view url, std::u16string& path);
// Removes the partial downloads ("*.download") a killed transfer left in that folder: those not
// written for 5 minutes, so a transfer running in another process keeps its file. How many it removed.
int RemoveStaleDownloads();

// Switch the calling thread's file-system redirection off and back on, keeping the previous state in a
// slot of the calling thread (redirection is a state of the thread). Both answer false and change
// nothing unless the program is a 32-bit process on 64-bit Windows. Use them as a pair on one thread,
// around file-system calls alone (see Platform::FsRedirectionOff, which nests).
bool DisableWow64Redirection();
bool RevertWow64Redirection();

// The fixed version block of a program file; false when it has none. `block` may be null.
bool ReadFileVersion(std::u16string_view path, Platform::FixedFileInfo* block);

// Starts a command line (Windows rules; the program found through the image's paths; on Windows the
// program gets the rest of the line exactly as written, behind its full path). With wait, blocks
// until it ends and gives its exit code; without, gives 0 once started (or its exit code when it has
// already ended). As the signed-in user (from Windows Vista on; the XP profile starts it as the program
// itself): the desktop session's user, -1 when there is none. -1 for any failure to start, and for a
// command line that does not fit its buffer.
int LaunchProcess(std::u16string_view commandLine, bool wait, bool asSignedInUser);
// Starts a command line and waits until it and every process it started have ended (uninstallers that
// hand over to a copy of themselves); its exit code, or -1 when it could not be started.
int LaunchProcessAndWaitForTree(std::u16string_view commandLine);

// Opens a file through the shell with its default verb and waits for the program it started to end
// (ShellExecuteExW with the process handle, then an unlimited wait). On Linux the file must be something
// the machine can run: an ELF program or a script beginning with "#!"; it is given its execute bit
// first. `file` may be enclosed in double quotes; `parameters` follow the program's name (on Linux split
// by the Windows rules). The program's exit code, 0 when the shell handed the file to a program that was
// running already, or -1 when the file is missing, cannot be run or does not start.
int ShellExecuteAndWait(std::u16string_view file, std::u16string_view parameters);

// How a program started and waited for ended: its exit code, or why it could not be started.
struct ProgramRun {
  bool started = false;
  int exitCode = -1;          // when started (-1 when not)
  std::string whyNotStarted;  // when not started
};
// LaunchProcess with wait, not as the signed-in user, telling why a program could not be started. On
// Windows the program gets the rest of the command line exactly as written.
ProgramRun RunProgram(std::u16string_view commandLine);
// ShellExecuteAndWait telling why a file could not be started (missing, no program associated with it).
ProgramRun OpenThroughShell(std::u16string_view file, std::u16string_view parameters);

// The browser program: App Paths\IEXPLORE.EXE when it names an existing file, else
// %ProgramFiles%\Internet Explorer\iexplore.exe when that exists, else what App Paths held (maybe empty).
std::u16string InternetExplorerPath();
// Opens `url` in the browser as the signed-in user: 0 started, E_FAIL when starting failed,
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no browser path is known.
HRESULT OpenInInternetExplorer(std::u16string_view url);

}  // namespace Kestrilon::Util
