// Starting programs with fork and execve.
//
// Everything the child needs (argv, environment, groups) is prepared before fork, since a forked child
// of a threaded program may only call async-signal-safe functions. A close-on-exec pipe carries the
// errno of a failed exec back; its end of file means the program is running.
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/fd/fd.h"
#include "platform/process/process.h"

extern char** environ;

namespace Kestrilon::Platform {
namespace {

// A close-on-exec pipe; both ends close when it goes.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_.Reset(fds[0]);
    write_.Reset(fds[1]);
  }
  bool Ok() const { return read_.IsOpen(); }
  int Read() const { return read_.Get(); }
  int Write() const { return write_.Get(); }
  void CloseRead() { read_.Reset(); }
  void CloseWrite() { write_.Reset(); }

 private:
  UniqueFd read_, write_;
};

pid_t WaitRetrying(pid_t pid, int* status, int flags) {
  pid_t result;
  do {
    result = ::waitpid(pid, status, flags);
  } while (result < 0 && errno == EINTR);
  return result;
}

struct ChildPlan {
  std::vector<std::string> argvText;
  std::vector<std::string> envText;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::vector<gid_t> groups;
  const SessionUser* runAs = nullptr;
  bool detached = false;
  int standardInput = -1;  // becomes the program's standard input when given
  long maxDescriptor = 1024;
};

bool IsReplacedForUser(std::string_view entry) {
  for (const char* name : {"HOME=", "USER=", "LOGNAME=", "SHELL=", "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=",
                           "SUDO_UID=", "SUDO_GID=", "SUDO_USER=", "SUDO_COMMAND=", "PKEXEC_UID=", "MAIL="})
    if (entry.starts_with(name)) return true;
  return false;
}

ChildPlan MakePlan(const std::vector<std::string>& argv, const StartOptions& options) {
  ChildPlan plan;
  plan.argvText = argv;
  auto isGiven = [&](std::string_view entry) {
    for (const std::string& given : options.environment) {
      const size_t nameEnd = given.find('=');
      if (nameEnd != std::string::npos && entry.starts_with(std::string_view(given).substr(0, nameEnd + 1)))
        return true;
    }
    return false;
  };
  for (char** entry = environ; entry && *entry; ++entry) {
    if (options.runAs && IsReplacedForUser(*entry)) continue;
    if (isGiven(*entry)) continue;
    plan.envText.emplace_back(*entry);
  }
  plan.envText.insert(plan.envText.end(), options.environment.begin(), options.environment.end());
  plan.detached = options.detached;
  if (options.runAs) {
    const SessionUser& user = *options.runAs;
    plan.runAs = &user;
    plan.envText.push_back("HOME=" + user.home);
    plan.envText.push_back("USER=" + user.name);
    plan.envText.push_back("LOGNAME=" + user.name);
    if (!user.shell.empty()) plan.envText.push_back("SHELL=" + user.shell);
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    struct stat info {};
    if (::stat(runtime.c_str(), &info) == 0 && info.st_uid == user.uid) {
      plan.envText.push_back("XDG_RUNTIME_DIR=" + runtime);
      if (::stat((runtime + "/bus").c_str(), &info) == 0)
        plan.envText.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
    int count = 64;
    plan.groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(user.name.c_str(), user.gid, plan.groups.data(), &count) < 0) {
      plan.groups.resize(static_cast<size_t>(count));
      ::getgrouplist(user.name.c_str(), user.gid, plan.groups.data(), &count);
    }
    plan.groups.resize(static_cast<size_t>(std::max(count, 0)));
    if (plan.groups.empty()) plan.groups.push_back(user.gid);
  }
  for (auto& text : plan.argvText) plan.argv.push_back(text.data());
  plan.argv.push_back(nullptr);
  for (auto& text : plan.envText) plan.envp.push_back(text.data());
  plan.envp.push_back(nullptr);
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    plan.maxDescriptor = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  return plan;
}

// In the forked child: become the program. Only async-signal-safe calls from here on.
[[noreturn]] void BecomeProgram(const ChildPlan& plan, int errorFd) {
  int error = 0;
  if (plan.runAs) {
    if (::setgroups(plan.groups.size(), plan.groups.data()) != 0 || ::setgid(plan.runAs->gid) != 0 ||
        ::setuid(plan.runAs->uid) != 0) {
      error = errno;
      (void)WriteAll(errorFd, &error, sizeof error);
      ::_exit(127);
    }
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (plan.detached) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
      if (null > 2) ::close(null);
    }
  }
  if (plan.standardInput >= 0) ::dup2(plan.standardInput, STDIN_FILENO);
  // No descriptor of the program is handed on, as CreateProcess without handle inheritance.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (long fd = 3; fd < plan.maxDescriptor; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  error = errno;
  (void)WriteAll(errorFd, &error, sizeof error);
  ::_exit(127);
}

// In the forked supervisor: start the program as a child, report its pid, then reap it and every
// descendant that is orphaned onto us (we are their sub-reaper) and exit with the program's code.
[[noreturn]] void Supervise(const ChildPlan& plan, int errorFd, int pidFd) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const pid_t program = ::fork();
  if (program == 0) BecomeProgram(plan, errorFd);
  if (program < 0) {
    int error = errno;
    (void)WriteAll(errorFd, &error, sizeof error);
    ::_exit(127);
  }
  ::close(errorFd);
  (void)WriteAll(pidFd, &program, sizeof program);
  ::close(pidFd);
  int programStatus = 0;
  for (;;) {
    int status = 0;
    const pid_t ended = ::wait(&status);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: the whole tree has ended
    }
    if (ended == program) programStatus = status;
  }
  ::_exit(WIFEXITED(programStatus) ? WEXITSTATUS(programStatus) : 128 + WTERMSIG(programStatus));
}

// In the forked intermediate: the program as its child in a session of its own; report its pid and
// leave, so the program is orphaned away from the caller.
[[noreturn]] void Detach(const ChildPlan& plan, int errorFd, int pidFd) {
  const pid_t program = ::fork();
  if (program == 0) {
    ::setsid();  // its own session and process group, led by the program
    BecomeProgram(plan, errorFd);
  }
  if (program < 0) {
    int error = errno;
    WriteAll(errorFd, &error, sizeof error);
    ::_exit(127);
  }
  WriteAll(pidFd, &program, sizeof program);
  ::_exit(0);
}

}  // namespace

int CurrentProcessId() { return static_cast<int>(::getpid()); }

void SetProcessEnvironmentVariable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::optional<std::string> GetProcessEnvironmentVariable(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv[i]; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

bool ProcessMayExist(int id) { return ::kill(id, 0) == 0 || errno != ESRCH; }  // or not ours to signal

int ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const StartOptions& options, ChildProcess* child,
                         int* error) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return false;
  };
  if (argv.empty() || argv[0].empty() || child == nullptr) return fail(EINVAL);
  ChildPlan plan = MakePlan(argv, options);
  // The input goes to a file in memory, read from its start: nothing blocks on a program that does not
  // read it, and nothing breaks when it ends before reading all of it.
  UniqueFd input;
  if (options.standardInput) {
    input.Reset(::memfd_create("kestrilon-input", MFD_CLOEXEC));
    if (!input.IsOpen()) return fail(errno);
    if (const int writeError = WriteAll(input.Get(), *options.standardInput)) return fail(writeError);
    if (::lseek(input.Get(), 0, SEEK_SET) != 0) return fail(errno);
    plan.standardInput = input.Get();
  }
  Pipe errors, pids;
  if (!errors.Ok() || !pids.Ok()) return fail(errno ? errno : EMFILE);

  const pid_t pid = ::fork();
  if (pid < 0) return fail(errno);
  if (pid == 0) {
    if (options.detached) Detach(plan, errors.Write(), pids.Write());
    if (options.trackDescendants) Supervise(plan, errors.Write(), pids.Write());
    BecomeProgram(plan, errors.Write());
  }
  errors.CloseWrite();
  pids.CloseWrite();

  int execError = 0;
  if (ReadFully(errors.Read(), &execError, sizeof execError) == sizeof execError) {
    int status = 0;
    WaitRetrying(pid, &status, 0);
    return fail(execError);
  }
  pid_t program = pid;
  if (options.detached) {
    int status = 0;
    WaitRetrying(pid, &status, 0);  // the intermediate has left once the program runs
    if (ReadFully(pids.Read(), &program, sizeof program) != sizeof program) return fail(ECHILD);
    *child = ChildProcess();
    child->programPid_ = program;
    if (error) *error = 0;
    return true;
  }
  if (options.trackDescendants && ReadFully(pids.Read(), &program, sizeof program) != sizeof program) {
    int status = 0;
    WaitRetrying(pid, &status, 0);
    return fail(ECHILD);
  }
  *child = ChildProcess();
  child->pid_ = pid;
  child->programPid_ = program;
  if (error) *error = 0;
  return true;
}

bool ChildProcess::StartCommand(const ResolvedCommand& command, const StartOptions& options,
                                ChildProcess* child, std::string* why) {
  int error = 0;
  if (Start(command.argv, options, child, &error)) return true;
  if (why) *why = std::strerror(error);
  return false;
}

int ChildProcess::WaitForExit() {
  if (exitCode_) return *exitCode_;
  if (pid_ <= 0) return -1;
  int status = 0;
  if (WaitRetrying(pid_, &status, 0) != pid_) return -1;
  exitCode_ = ExitCodeFromStatus(status);
  return *exitCode_;
}

std::optional<int> ChildProcess::ExitCodeIfEnded() {
  if (exitCode_ || pid_ <= 0) return exitCode_;
  int status = 0;
  if (WaitRetrying(pid_, &status, WNOHANG) == pid_) exitCode_ = ExitCodeFromStatus(status);
  return exitCode_;
}

void ChildProcess::Release() {
  if (pid_ > 0 && !exitCode_ && !ExitCodeIfEnded()) {
    // Still running and nobody waits: reap it in the background so it never lingers as a zombie.
    const pid_t pid = pid_;
    std::thread([pid] {
      int status = 0;
      WaitRetrying(pid, &status, 0);
    }).detach();
  }
  pid_ = programPid_ = -1;
  exitCode_.reset();
}

ChildProcess::~ChildProcess() { Release(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), programPid_(other.programPid_), exitCode_(other.exitCode_) {
  other.pid_ = other.programPid_ = -1;
  other.exitCode_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = other.pid_;
    programPid_ = other.programPid_;
    exitCode_ = other.exitCode_;
    other.pid_ = other.programPid_ = -1;
    other.exitCode_.reset();
  }
  return *this;
}

}  // namespace Kestrilon::Platform
