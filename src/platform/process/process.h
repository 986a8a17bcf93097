#pragma once
// Processes: Windows command lines, starting programs, waiting for them.
//
// Command lines follow CommandLineToArgvW's rules; the program of a command line is found the way
// CreateProcessW finds it (on Linux through the machine image's paths). A started program gets the
// process environment, no inherited descriptors beyond standard input, output and error, and is reaped,
// so no zombie is left whether or not the caller waits.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrilon::Platform {

// CommandLineToArgvW. The first argument ends at the next quote (when it starts with one) or at the
// first space or tab, with no escapes; the others follow the backslash and quote rules. An empty command
// line gives the running program's own path, as Windows does.
std::vector<std::u16string> CommandLineToArgv(std::u16string_view commandLine);
// One argument (not the first) quoted so that CommandLineToArgv gives it back unchanged.
std::u16string QuoteArgument(std::u16string_view argument);
// A command line from arguments; the first is the program, quoted when it holds a space or is empty.
std::u16string BuildCommandLine(const std::vector<std::u16string>& arguments);

// The program a command line names and the arguments that follow it. A quoted program ends at its
// closing quote; an unquoted one containing spaces is tried at each space from the left, as
// CreateProcessW does ("C:\Program Files\X\setup.exe /S"). A bare name is searched in the running
// program's folder, the current folder, System32, the Windows folder and the host's PATH; ".exe" is
// tried after the name as given. Nullopt when no existing file is found. On Windows the folders are
// Windows' own: the program's, the current one, the system folder, the 16-bit system folder, the
// Windows folder, then PATH.
struct ResolvedCommand {
  std::filesystem::path program;     // host path of an existing file
  std::vector<std::string> argv;     // argv[0] is the program's host path; the rest as split, in UTF-8
  std::u16string arguments;          // the command line after the program, exactly as written
};
std::optional<ResolvedCommand> ResolveCommandLine(std::u16string_view commandLine);
// A host program by its name in the folders of the host's PATH, without the image's paths (never for a
// program trusted with rights: the first one on PATH may be the user's own). On Windows ".exe" is tried
// after a name without an extension.
std::optional<std::filesystem::path> FindOnHostPath(std::string_view name);
// Whether `path` is a regular file this process may run (on Windows: an executable image or a batch file).
bool IsRunnableFile(const std::filesystem::path& path);

// The user a program runs as when started "as the signed-in user". On Windows it is the user of the
// desktop shell (Explorer), whose token the program is started with; the ids are Linux's only (0 there).
struct SessionUser {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string name;
  std::string home;
  std::string shell;
};
// Running as root on behalf of a user (SUDO_UID, PKEXEC_UID), or as root with a graphical session
// owned by a user (the owner of the X display's socket, of the Wayland socket, or of
// $XDG_RUNTIME_DIR): that user. Not running as root: the process's own user, when a desktop session is
// there (DISPLAY or WAYLAND_DISPLAY). Otherwise nullopt: no desktop shell to take the user from.
// On Windows: the user of the desktop shell's process, nullopt when no shell runs.
std::optional<SessionUser> FindSignedInUser();
// Whether Windows starts programs with the desktop shell's token (from Vista on). Windows XP has no such
// route: there a program asked to start as the signed-in user starts as this program itself. On Linux
// the machine image's Windows version decides.
bool HasSignedInUserStart();
// Whether this process runs as root, and whether it runs as `user` already (its effective user). On
// Windows "root" is an elevated token, and a process runs as the shell's user when it has that user and
// is not elevated.
bool RunsAsRoot();
bool RunsAs(const SessionUser& user);

// This process's id.
int CurrentProcessId();
// Sets a variable of this process's own environment, which the programs it starts inherit.
void SetProcessEnvironmentVariable(const std::string& name, const std::string& value);
// A variable of this process's own environment as UTF-8, nullopt when it is not set. Windows keeps the
// environment in UTF-16 and it is read so, whatever the ANSI code page.
std::optional<std::string> GetProcessEnvironmentVariable(const std::string& name);
// This program's arguments as UTF-8, its own name first: main's argc and argv on Linux; on Windows the
// wide command line (GetCommandLineW, split by CommandLineToArgvW), since main's argv there holds the
// arguments in the ANSI code page and loses every character outside it.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Whether a process with this id may be running: false only when there is surely none.
bool ProcessMayExist(int id);

struct StartOptions {
  // Run as this user (its groups, HOME, USER, LOGNAME, XDG_RUNTIME_DIR, the session bus) instead of the
  // process's own identity.
  std::optional<SessionUser> runAs;
  // The child and every process it starts are waited for by WaitForExit (for uninstallers that hand
  // over to a copy of themselves). On Windows through a job object that holds them all.
  bool trackDescendants = false;
  // The program runs on its own: in a new session, with standard input, output and error on /dev/null,
  // and not a child of this process (as the service manager starts a service). Id() names it; it cannot
  // be waited for. On Windows: a detached process of its own process group, without our console or
  // standard handles.
  bool detached = false;
  // Added to (or replacing) the process environment, as "NAME=value".
  std::vector<std::string> environment;
  // Given, the program reads these bytes on its standard input and then end of file; else it shares ours.
  std::optional<std::string> standardInput;
};

// A started program. Not waited for, it is left to run on its own when the object goes (it never
// becomes a zombie of this process).
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a host path, UTF-8) with the arguments; false with *error (an errno value) when the
  // program could not be started at all. On Windows the arguments become one command line by
  // CommandLineToArgvW's rules (BuildCommandLine).
  static bool Start(const std::vector<std::string>& argv, const StartOptions& options, ChildProcess* child,
                    int* error = nullptr);
  // Starts a command line as ResolveCommandLine resolved it. On Windows the program's command line is its
  // resolved path followed by the rest of the line exactly as written, so that a configured
  // `INSTALLDIR="C:\a b"` or a `cmd /c` line arrives as configured; on Linux it gets the arguments as
  // split. On Windows a program that needs elevation (ERROR_ELEVATION_REQUIRED from CreateProcessW) is
  // started again through ShellExecuteExW with the "runas" verb: it then gets no standard handles,
  // environment or user of ours. False with *why (the error by its name: "ERROR_ELEVATION_REQUIRED
  // (740)" on Windows, the C library's words on Linux) when it could not be started.
  static bool StartCommand(const ResolvedCommand& command, const StartOptions& options, ChildProcess* child,
                           std::string* why = nullptr);

  bool IsStarted() const { return pid_ > 0 || programPid_ > 0; }
  int Id() const { return programPid_; }
  // Waits for the end (of the program, or of the program and all its descendants when tracked) and
  // gives its exit code: the status it exited with, or 128 + the signal that ended it (on Windows the
  // process's exit code).
  int WaitForExit();
  // The exit code when it has ended already, else nullopt.
  std::optional<int> ExitCodeIfEnded();

 private:
  friend struct ProgramStart;  // the Windows start, which fills the handles in (child_process_win.cpp)
  void Release();
  int pid_ = -1;         // the direct child: the program, or its supervisor when descendants are tracked
  int programPid_ = -1;  // the program itself
  std::optional<int> exitCode_;
  // Windows only: the program's process handle, and the job object holding its descendants when tracked.
  void* process_ = nullptr;
  void* job_ = nullptr;
};

// Opens a file through the shell with its default verb and waits for the program it started to end
// (ShellExecuteExW with the process handle, then an unlimited wait): its exit code, 0 when the shell
// handed the file to a program that was already running (no process to wait for), or nullopt with *why
// when no program is associated with the file or it could not be started. `parameters` follow the
// program's name on its command line. On Windows COM is initialised on the calling thread for the call
// (apartment-threaded, OLE1 DDE off), as shell extensions need, and the wait goes on delivering the
// messages sent to the thread, so a program that sends them (a broadcast) does not wait for us while we
// wait for it. On Linux the file must be something the machine can run, an ELF program or a script
// beginning with "#!"; it is given its execute bit first.
std::optional<int> ShellOpenAndWait(const std::filesystem::path& file, std::u16string_view parameters,
                                    std::string* why = nullptr);

// Exit code of a wait status, as WaitForExit reports it.
int ExitCodeFromStatus(int status);

#ifndef _WIN32

// Runs `work` in a copy of this process (fork without exec) and gives what it handed, piece by piece, to
// its `answer` function: nullopt when it returned false, did not end within `timeLimit` (it is then
// killed), ended abnormally, or answered more than `maxAnswer` bytes. For work that may never end, such
// as a script from outside. Only the calling thread exists in the copy, and another thread may have held
// a lock (a sanitizer's allocator's, say) when it was made: `work` should allocate nothing itself.
using IsolatedWork = std::function<bool(const std::function<bool(std::string_view piece)>& answer)>;
std::optional<std::string> RunIsolated(const IsolatedWork& work, std::chrono::milliseconds timeLimit,
                                       size_t maxAnswer);
#endif  // On Windows WinHTTP evaluates proxy scripts itself: nothing there needs a copy of this process.

}  // namespace Kestrilon::Platform
