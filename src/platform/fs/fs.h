#pragma once
// Windows paths and environment over the machine image.
//
// A Windows path (C:\..., forward or back slashes, any letter case) resolves to a host path through the
// image's drives, case-insensitively per component; an absolute Linux path passes through unchanged.
// For a 32-bit process on 64-bit Windows, %windir%\System32 resolves to SysWOW64 unless the calling
// thread has switched redirection off.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Kestrilon::Platform {

// A host path from UTF-8 text (an argument, an environment value): decoded to the wide path on Windows,
// the bytes as they are on Linux.
inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The host path of a Windows or Linux path; empty when it names no drive of the image (or a UNC path).
// Components that do not exist yet keep the case given; existing ones are matched without regard to case.
std::filesystem::path ToHostPath(std::u16string_view path);
// The Windows path of a host path inside one of the image's drives, else the host path as text.
std::u16string ToWindowsPath(const std::filesystem::path& hostPath);

// Whether an existing file is reached by `path` under a name that is not its own: on Windows its short
// (8.3) name, "KEST~WTA.EXE" for a longer name. The image has no short names: always false there.
bool ReachesAnotherFileByAlias(const std::filesystem::path& path);

// The image's Windows environment (windir, SystemRoot, SystemDrive, ProgramFiles, ProgramFiles(x86),
// ProgramW6432, CommonProgramFiles, CommonProgramFiles(x86), ProgramData, ALLUSERSPROFILE, USERPROFILE,
// USERNAME, APPDATA, LOCALAPPDATA, TEMP, TMP, PUBLIC, ...) over the process environment; names are
// compared without regard to case. A 32-bit process sees the 32-bit values of ProgramFiles and
// CommonProgramFiles, as on Windows.
std::optional<std::u16string> GetWindowsEnvironmentVariable(std::u16string_view name);
// ExpandEnvironmentStringsW: %NAME% replaced where NAME is set; unknown names stay as written.
std::u16string ExpandEnvironmentStrings(std::u16string_view text);

// File-system redirection of the calling thread (Wow64DisableWow64FsRedirection and its revert).
// Both answer false and change nothing unless the image's program is a 32-bit process on 64-bit Windows
// (x64 or ARM64: IsWow64Process2 where Windows has it).
bool IsWow64Process();
bool Wow64DisableFsRedirection(void** oldValue);
bool Wow64RevertFsRedirection(void* oldValue);
bool IsFsRedirectionDisabled();  // for the calling thread

// Switches the calling thread's redirection off for the object's life when `off` is true (and the
// program is a 32-bit process on 64-bit Windows), then back to what it was. Put it around file-system
// calls alone (resolving a path, opening, attributes, a version read, a move): while it is off, Windows
// loads no library for the thread, and a library whose delayed load failed then stays failed. So never
// around a download, a digest through the crypto library, a journal write or starting a process.
class FsRedirectionOff {
 public:
  explicit FsRedirectionOff(bool off) : off_(off && Wow64DisableFsRedirection(&previous_)) {}
  ~FsRedirectionOff() {
    if (off_) Wow64RevertFsRedirection(previous_);
  }
  FsRedirectionOff(const FsRedirectionOff&) = delete;
  FsRedirectionOff& operator=(const FsRedirectionOff&) = delete;

 private:
  void* previous_ = nullptr;
  bool off_;
};

// The name by which a 32-bit process on 64-bit Windows reaches a file of the native system folder with
// its redirection on: %windir%\System32\X is %windir%\Sysnative\X there (a program is started by that
// name, since starting one with the redirection off is not allowed). Any other path, and any path of
// another process, as given.
std::u16string NativeSystemPath(std::u16string_view path);

// A path buffer of the Windows program holds this many characters, its terminator included (MAX_PATH).
inline constexpr size_t kMaxPathChars = 260;

// The image user's Internet cache folder (a Windows path), as the shell keeps it: User Shell Folders
// (%VARIABLES% expanded), else Shell Folders. Empty when neither names one that fits a path buffer.
std::u16string InternetCacheFolder();
// Any of the image user's shell folders by its registry name ("Personal": the documents folder), read
// the same way; empty when none fits.
std::u16string UserShellFolder(std::u16string_view name);

// A file: URL for a host path, every byte but unreserved ones and '/' percent-encoded.
std::string FileUrl(const std::filesystem::path& hostPath);

// Moves `source` over `target` (deletes it when `target` is null) the next time Windows starts, as
// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT does: the move joins Session Manager's
// PendingFileRenameOperations, which Windows carries out at its start (and which needs an administrator).
// On Linux the list is kept in the image's registry and ApplyMovesAtRestart carries it out when the
// program starts. False when the move cannot be recorded.
bool MoveFileAtRestart(const std::filesystem::path& source, const std::filesystem::path* target);
// Carries out (and forgets) the recorded moves; how many succeeded. Windows does them itself: 0 there.
int ApplyMovesAtRestart();

// The program file's full host path (GetModuleFileNameW of the running program).
std::filesystem::path ModuleFileName();

}  // namespace Kestrilon::Platform
