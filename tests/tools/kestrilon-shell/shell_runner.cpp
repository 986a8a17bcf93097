// Running the built shell: on Linux through posix_spawn with pipes for its standard input, output and
// error (Windows: shell_runner_win.cpp); and what the shell's tests share on both systems.
#include "shell_runner.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

#include <cstdlib>

#include "platform/fs/fs.h"
#include "platform/registry/registry.h"

#ifndef _WIN32
// The process's own environment, which RunShell copies into the child's block before applying the
// given entries.
extern char** environ;
#endif

namespace Kestrilon::Testing {

std::filesystem::path BuiltShell() {
#ifdef _WIN32
  // The build folder CTest names is a host path Wine's programs do not see as such; the test binary sits
  // in <build>/tests.
  return Platform::ModuleFileName().parent_path().parent_path() / "bin" / "kestrilon-shell.exe";
#else
  // CTest names the build folder; run by hand, the test binary sits in <build>/tests.
  const char* binary = std::getenv("KESTRILON_BINARY_DIR");
  // KESTRILON_BINARY_DIR wins when set; otherwise the build folder is two parents up from this
  // binary, e.g. /b/tests/shell_tests gives /b, so the shell is /b/bin/kestrilon-shell.
  const std::filesystem::path build =
      binary ? std::filesystem::path(binary) : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  return build / "bin" / "kestrilon-shell";
#endif
}

// On Linux the image goes first: {"--answer","yes"} becomes {"--machine", image,
// "--answer","yes"}; Windows returns the arguments unchanged.
std::vector<std::string> OnMachine(const std::filesystem::path& image, std::vector<std::string> arguments) {
#ifndef _WIN32
  arguments.insert(arguments.begin(), {"--machine", image.string()});
#else
  static_cast<void>(image);
#endif
  return arguments;
}

// Splits on '\n' only: "a\n\nb" gives {"a","","b"}, a trailing "a\n" gives just {"a"} because
// start then equals the size, and empty output gives no lines.
std::vector<std::string> SplitLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
#ifdef _WIN32
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows program's text output
#endif
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// A fatal assertion here only leaves this function, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop the test.
void SetConfigUrl(const std::string& url) {
  Platform::RegistryKey settings;
  ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER,
                                          u"Software\\Kestrilon\\kestrilon-assistant\\Settings",
                                          Platform::KEY_ALL_ACCESS, settings),
            0);
  // Each byte becomes one UTF-16 unit, which keeps ASCII text such as a loopback URL as it is.
  ASSERT_EQ(settings.SetString(u"ConfigUrl", std::u16string(url.begin(), url.end())), 0);
}

#ifndef _WIN32
ShellRun RunShell(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::string& input, const std::vector<std::string>& environment) {
  ShellRun run;
  std::signal(SIGPIPE, SIG_IGN);  // a shell that ends early must not take the test with it
  int in[2], out[2], err[2];
  // If a pipe cannot be made, the result keeps status -1 and empty errors; O_CLOEXEC keeps these
  // ends out of the shell except the three copies made onto 0, 1 and 2.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return run;

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& add : environment)
      if (entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1)) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string programText = program.string();
  argv.push_back(programText.data());
  std::vector<std::string> args = arguments;
  // argv and envp point into env and args, which stay unchanged until posix_spawn has used them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  int spawned = posix_spawn(&run.pid, programText.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends here; if it still held out[1] or err[1], its reads would
  // never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    // posix_spawn returns the error number rather than setting errno.
    run.errors = std::strerror(spawned);
    return run;
  }

  // Feed the input while collecting both outputs, so that no pipe fills up.
  std::string output;
  size_t written = 0;
  int inFd = in[1];
  // With nothing to feed, standard input closes at once, so the shell's first read finds end of
  // input.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    // A finished output is polled with no events, and a closed input is left out by passing a
    // count of 2.
    pollfd fds[3] = {{out[0], static_cast<short>(outOpen ? POLLIN : 0), 0},
                     {err[0], static_cast<short>(errOpen ? POLLIN : 0), 0},
                     {inFd, POLLOUT, 0}};
    // Thirty seconds without a ready pipe, or a poll error, ends collection; the waitpid below
    // still blocks until the shell exits.
    if (poll(fds, inFd >= 0 ? 3 : 2, 30000) <= 0) break;
    char buffer[4096];
    if (fds[0].revents) {
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) outOpen = false; else output.append(buffer, n);
    }
    if (fds[1].revents) {
      ssize_t n = read(err[0], buffer, sizeof buffer);
      if (n <= 0) errOpen = false; else run.errors.append(buffer, n);
    }
    if (inFd >= 0 && fds[2].revents) {
      // Partial writes advance written; a failed write, such as EPIPE from a shell that already
      // quit, stops feeding.
      ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += n;
      if (n <= 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(run.pid, &status, 0);
  // A shell ended by a signal, as after KillProcess, reports -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.lines = SplitLines(output);
  return run;
}

void KillProcess(int pid) { ::kill(pid, SIGKILL); }
#endif

}  // namespace Kestrilon::Testing
