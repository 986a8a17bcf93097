// Starting programs on Windows with CreateProcessW (CreateProcessWithTokenW as the signed-in user).
//
// Only the three standard handles are inherited: every handle of ours is made without inheritance, and
// the ones handed on are inheritable copies made for this start and closed after it; starts take turns,
// so no other start's copies are there to be inherited too. Descendants are
// tracked through a job object the program is put into before it runs its first instruction.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/process/command_line_internal.h"
#include "platform/process/process.h"
#include "platform/process/shell_execute_win.h"
#include "platform/process/shell_token_win.h"
#include "platform/text/text.h"
#include "platform/win32_api.h"
#include "platform/win32_errno.h"

#include <shellapi.h>
#include <userenv.h>

namespace Kestrilon::Platform {
namespace {

// An inheritable copy of one of our handles for the child (none for none).
UniqueHandle InheritableCopy(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return {};
  return UniqueHandle(copy);
}

// The bytes in a temporary file the system deletes once the last handle is gone, read from its start:
// nothing blocks on a program that does not read it, and nothing breaks when it ends before reading all.
UniqueHandle InputFile(const std::string& bytes, DWORD* error) {
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  if (!::GetTempPathW(MAX_PATH + 1, folder) || !::GetTempFileNameW(folder, L"kin", 0, name)) {
    *error = ::GetLastError();
    return {};
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle file(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file.IsValid()) {
    *error = ::GetLastError();
    ::DeleteFileW(name);
    return {};
  }
  size_t written = 0;
  while (written < bytes.size()) {
    DWORD step = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
    if (!::WriteFile(file.Get(), bytes.data() + written, chunk, &step, nullptr) || step == 0) {
      *error = ::GetLastError();
      return {};
    }
    written += step;
  }
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN)) {
    *error = ::GetLastError();
    return {};
  }
  return file;
}

std::vector<std::wstring> EntriesOf(const wchar_t* block) {
  std::vector<std::wstring> entries;
  for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
  return entries;
}

// The environment block: ours (or, with a token, that user's own, as the user's programs get it), with
// the given "NAME=value" entries added or replacing those (names compared without regard to case),
// sorted by name as Windows keeps it.
std::wstring EnvironmentBlock(const std::vector<std::string>& given, HANDLE userToken) {
  std::vector<std::wstring> entries;
  void* userBlock = nullptr;
  if (userToken && ::CreateEnvironmentBlock(&userBlock, userToken, FALSE)) {
    entries = EntriesOf(static_cast<const wchar_t*>(userBlock));
    ::DestroyEnvironmentBlock(userBlock);
  } else if (wchar_t* block = ::GetEnvironmentStringsW()) {
    entries = EntriesOf(block);
    ::FreeEnvironmentStringsW(block);
  }
  // A name ends at the first '=' after its first character ("=C:" entries keep the drive's folder).
  const auto nameOf = [](const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); };
  for (const std::string& text : given) {
    const std::wstring entry = ToWide(ToUtf16(text));
    const std::wstring name = nameOf(entry);
    std::erase_if(entries, [&](const std::wstring& existing) {
      return EqualsIgnoreCase(FromWide(nameOf(existing)), FromWide(name));
    });
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    return AsciiLower(FromWide(nameOf(a))) < AsciiLower(FromWide(nameOf(b)));
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace

// Starts `program` with the command line `programText` followed by `arguments` exactly as they are (their
// leading blanks included): CreateProcessW, or CreateProcessWithTokenW with the shell's token for
// options.runAs. A program that asks for elevation is started by the shell with the "runas" verb.
struct ProgramStart {
  static bool Run(const std::wstring& program, const std::wstring& programText, const std::wstring& arguments,
                  const StartOptions& options, ChildProcess* child, DWORD* error);
};

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

void SetProcessEnvironmentVariable(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(ToWide(ToUtf16(name)).c_str(), ToWide(ToUtf16(value)).c_str());
}

std::optional<std::string> GetProcessEnvironmentVariable(const std::string& name) {
  const std::optional<std::u16string> value = GetWindowsEnvironmentVariable(ToUtf16(name));
  return value ? std::optional<std::string>(ToUtf8(*value)) : std::nullopt;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) {  // out of memory: the runtime's copy is better than none
    for (int i = 0; i < argc && argv[i]; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  }
  for (int i = 0; i < count; ++i) arguments.push_back(ToUtf8(FromWide(wide[i], std::wcslen(wide[i]))));
  ::LocalFree(wide);
  return arguments;
}

bool ProcessMayExist(int id) {
  UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
  if (!process.IsValid()) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // denied: it exists
  return ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

int ExitCodeFromStatus(int status) { return status; }  // a Windows exit code is already one

bool ProgramStart::Run(const std::wstring& program, const std::wstring& programText, const std::wstring& arguments,
                       const StartOptions& options, ChildProcess* child, DWORD* error) {
  std::wstring commandLine = programText + arguments;
  // The shell's token: a program started "as the signed-in user" runs as the desktop's user, with that
  // user's rights and environment. Windows XP has no CreateProcessWithTokenW (nor elevation): there the
  // program starts plainly, as the user who runs this one.
  using CreateWithToken = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                        LPPROCESS_INFORMATION);
  static const auto createWithToken = SystemFunction<CreateWithToken>(L"advapi32.dll", "CreateProcessWithTokenW");
  UniqueHandle token;
  if (options.runAs && createWithToken) {
    token = ShellPrimaryToken();
    if (!token.IsValid()) {
      *error = ERROR_NO_TOKEN;
      return false;
    }
  }
  std::wstring environment = EnvironmentBlock(options.environment, token.Get());

  // The standard handles: none for a detached program, else ours (input from the given bytes).
  static std::mutex startsTakeTurns;
  std::unique_lock turn(startsTakeTurns);
  UniqueHandle input, output, errors;
  if (!options.detached) {
    if (options.standardInput) {
      input = InputFile(*options.standardInput, error);
      if (!input.IsValid()) return false;
    } else {
      input = InheritableCopy(::GetStdHandle(STD_INPUT_HANDLE));
    }
    output = InheritableCopy(::GetStdHandle(STD_OUTPUT_HANDLE));
    errors = InheritableCopy(::GetStdHandle(STD_ERROR_HANDLE));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.Get();
  startup.hStdOutput = output.Get();
  startup.hStdError = errors.Get();
  const BOOL inherit = !options.detached;

  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (options.detached) flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;

  PROCESS_INFORMATION started{};
  BOOL ok = FALSE;
  if (token.IsValid()) {
    // CreateProcessWithTokenW hands on no handles: the program gets the system's default ones.
    startup.dwFlags = 0;
    ok = createWithToken(token.Get(), LOGON_WITH_PROFILE, program.c_str(), commandLine.data(), flags,
                         environment.data(), nullptr, &startup, &started);
  } else {
    ok = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, inherit, flags, environment.data(),
                          nullptr, &startup, &started);
  }
  UniqueHandle process, thread;
  if (ok) {
    process.Reset(started.hProcess);
    thread.Reset(started.hThread);
  } else if (::GetLastError() == ERROR_ELEVATION_REQUIRED && !token.IsValid()) {
    // The program's manifest asks for an administrator (UAC): only the shell can ask the user for one.
    // The arguments go as they were; the program runs at once, so descendants it starts before it is
    // put into a job below are not waited for.
    turn.unlock();  // no handle of ours is handed on, and the user may take a while to answer
    size_t first = 0;
    while (first < arguments.size() && (arguments[first] == L' ' || arguments[first] == L'\t')) ++first;
    if (!ShellExecuteWithCom(L"runas", program, arguments.substr(first), &process, error)) return false;
    if (!process.IsValid()) {
      *error = ERROR_INVALID_HANDLE;
      return false;
    }
  } else {
    *error = ::GetLastError();
    return false;
  }

  UniqueHandle job;
  if (options.trackDescendants) {
    // Its children join the job as they are started. Where the program cannot join one (a job of ours
    // that forbids it, on Windows before 8), only the program itself is waited for.
    job.Reset(::CreateJobObjectW(nullptr, nullptr));
    if (job.IsValid() && !::AssignProcessToJobObject(job.Get(), process.Get())) job.Reset();
  }
  if (thread.IsValid()) ::ResumeThread(thread.Get());

  *child = ChildProcess();
  child->programPid_ = static_cast<int>(::GetProcessId(process.Get()));
  if (!options.detached) {
    child->pid_ = child->programPid_;
    child->process_ = process.Release();
    child->job_ = job.Release();
  }
  return true;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const StartOptions& options, ChildProcess* child,
                         int* error) {
  if (argv.empty() || argv[0].empty() || child == nullptr) {
    if (error) *error = EINVAL;
    return false;
  }
  std::vector<std::u16string> arguments;
  for (const std::string& argument : argv) arguments.push_back(ToUtf16(argument));
  const std::u16string commandLine = BuildCommandLine(arguments);
  std::u16string program;
  const size_t rest = SplitProgram(commandLine, &program);
  DWORD failure = 0;
  const std::u16string_view line(commandLine);
  const bool started = ProgramStart::Run(ToWide(arguments[0]), ToWide(line.substr(0, rest)), ToWide(line.substr(rest)),
                                         options, child, &failure);
  if (error) *error = started ? 0 : ErrnoFromWin32Error(failure);
  return started;
}

bool ChildProcess::StartCommand(const ResolvedCommand& command, const StartOptions& options,
                                ChildProcess* child, std::string* why) {
  DWORD failure = ERROR_INVALID_PARAMETER;
  const std::wstring program = command.program.wstring();
  // The program by its full path (quoted: it may hold spaces), then the configured rest as it was written.
  if (!program.empty() && child != nullptr &&
      ProgramStart::Run(program, L"\"" + program + L"\"", ToWide(command.arguments), options, child, &failure))
    return true;
  if (why) *why = Win32ErrorText(failure);
  return false;
}

int ChildProcess::WaitForExit() {
  if (exitCode_) return *exitCode_;
  if (process_ == nullptr) return -1;
  if (!WaitForProcessEnd(process_)) return -1;
  if (job_) {
    // The job has no handle to wait on for its last process: look at its count until none is left.
    for (;;) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
      if (!::QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
          info.ActiveProcesses == 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_, &code)) return -1;
  exitCode_ = static_cast<int>(code);
  return *exitCode_;
}

std::optional<int> ChildProcess::ExitCodeIfEnded() {
  if (exitCode_ || process_ == nullptr) return exitCode_;
  if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
  if (job_) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (::QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) &&
        info.ActiveProcesses > 0)
      return std::nullopt;
  }
  DWORD code = 0;
  if (::GetExitCodeProcess(process_, &code)) exitCode_ = static_cast<int>(code);
  return exitCode_;
}

// Windows keeps no zombies: letting the handles go is all that leaving a program to run on its own takes.
void ChildProcess::Release() {
  if (process_) ::CloseHandle(process_);
  if (job_) ::CloseHandle(job_);
  process_ = job_ = nullptr;
  pid_ = programPid_ = -1;
  exitCode_.reset();
}

ChildProcess::~ChildProcess() { Release(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), programPid_(other.programPid_), exitCode_(other.exitCode_), process_(other.process_),
      job_(other.job_) {
  other.process_ = other.job_ = nullptr;
  other.pid_ = other.programPid_ = -1;
  other.exitCode_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = other.pid_;
    programPid_ = other.programPid_;
    exitCode_ = other.exitCode_;
    process_ = other.process_;
    job_ = other.job_;
    other.process_ = other.job_ = nullptr;
    other.pid_ = other.programPid_ = -1;
    other.exitCode_.reset();
  }
  return *this;
}

}  // namespace Kestrilon::Platform
