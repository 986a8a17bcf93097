// Device changes through kestrilon-shell: a real udev notification reaches the running shell, and its
// event line goes out when it happens, whether the shell is waiting for input or inside a command.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "usbkey/usb_fixture.h"

extern char** environ;

namespace Kestrilon::UsbKey {
namespace {

constexpr const char* kDeviceEvent = R"({"page":"isAnyKeyConnect","args":[]})";

// The shell as a child process spoken to one line at a time.
class InteractiveShell {
 public:
  InteractiveShell(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = arguments;
    std::string programText = program.string();
    std::vector<char*> argv{programText.data()};
    for (std::string& argument : args) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawn(&pid_, programText.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) pid_ = 0;
  }

  ~InteractiveShell() {
    if (input_ >= 0) close(input_);  // the end of its input ends the shell
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (output_ >= 0) close(output_);
  }

  bool Started() const { return pid_ > 0; }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next output line, or nothing when none is complete within `timeoutMs`.
  std::optional<std::string> ReadLine(int timeoutMs) {
    for (;;) {
      const size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd entry{output_, POLLIN, 0};
      if (poll(&entry, 1, timeoutMs) != 1) return std::nullopt;
      char chunk[4096];
      const ssize_t got = read(output_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

TEST(ShellDeviceEvents, EachDeviceChangeIsPrintedWhenItHappensInOrder) {
  Testing::TempDir dir("kestrilon-shell-events");
  Testing::UsbFixtureTree tree(dir / "sys");
  const char* binaries = std::getenv("KESTRILON_BINARY_DIR");
  ASSERT_TRUE(binaries);
  ASSERT_EQ(setenv("KESTRILON_SYSFS_ROOT", (dir / "sys").c_str(), 1), 0);
  InteractiveShell shell(std::filesystem::path(binaries) / "bin" / "kestrilon-shell",
                         {"--machine", (dir / "image").string(), "--args", "ukey"});
  ASSERT_TRUE(shell.Started());
  shell.Send(R"(["do_extra_startup"])");
  ASSERT_EQ(shell.ReadLine(30000), R"({"result":"ukey","kind":"VT_BSTR"})");

  // Between commands: the shell waits for its next line, and the event comes out all the same.
  if (!Testing::SendUdevEvent("add", "usb", "usb_device")) {
    GTEST_SKIP() << "this sandbox refuses to send on the udev netlink group";
  }
  EXPECT_EQ(shell.ReadLine(10000), kDeviceEvent);
  shell.Send(R"(["do_extra_startup"])");
  EXPECT_EQ(shell.ReadLine(10000), R"({"result":"ukey","kind":"VT_BSTR"})");

  // Inside a long command: the event line leaves while the command still runs, before its result.
  shell.Send(R"(["delay_ms", 4000])");
  usleep(500 * 1000);
  ASSERT_TRUE(Testing::SendUdevEvent("remove", "usb", "usb_device"));
  EXPECT_EQ(shell.ReadLine(3000), kDeviceEvent);
  EXPECT_EQ(shell.ReadLine(0), std::nullopt) << "the result came with the event: the event was held";
  EXPECT_EQ(shell.ReadLine(30000), R"({"result":null,"kind":"VT_EMPTY"})");
}

}  // namespace
}  // namespace Kestrilon::UsbKey
