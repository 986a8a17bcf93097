// Work that may not end by itself, run in a copy of this process that can be ended from outside.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd/fd.h"
#include "platform/process/process.h"

namespace Kestrilon::Platform {

std::optional<std::string> RunIsolated(const IsolatedWork& work, std::chrono::milliseconds timeLimit,
                                       size_t maxAnswer) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // The copy: only this thread runs in it. It answers through the pipe and ends without running
    // the program's exit handlers.
    reader.Reset();
    int code = 1;
    try {
      const std::function<bool(std::string_view)> answer = [&writer](std::string_view piece) {
        return WriteAll(writer.Get(), piece) == 0;
      };
      if (work(answer)) code = 0;
    } catch (...) {
    }
    ::_exit(code);
  }
  writer.Reset();

  std::string answer;
  bool complete = false;
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  while (answer.size() <= maxAnswer) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{reader.Get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(reader.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      complete = got == 0;  // the copy closed its end: it has answered, or ended
      break;
    }
    answer.append(buffer, static_cast<size_t>(got));
  }
  if (!complete) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.size() > maxAnswer) return std::nullopt;
  return answer;
}

}  // namespace Kestrilon::Platform
