#pragma once
// Runs the built kestrilon-shell as a child process: input in, output lines and exit status out.
#include <filesystem>
#include <string>
#include <vector>

namespace Kestrilon::Testing {

struct ShellRun {
  std::vector<std::string> lines;  // standard output, one entry per line
  std::string errors;              // standard error
  int status = -1;                 // exit status
  int pid = 0;
};

// <build>/bin/kestrilon-shell (kestrilon-shell.exe on Windows)
std::filesystem::path BuiltShell();

// The shell's arguments for working on `image`: --machine on Linux; on Windows the shell works on the
// machine it runs on (the test run's prefix), so `arguments` as they are.
std::vector<std::string> OnMachine(const std::filesystem::path& image, std::vector<std::string> arguments = {});

// Runs `program` with `arguments`, `environment` added to (or replacing in) the test's, feeds `input`
// and closes standard input.
ShellRun RunShell(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::string& input, const std::vector<std::string>& environment = {});

// Ends the process with this id at once (SIGKILL; TerminateProcess on Windows), as a crash would.
void KillProcess(int pid);

// A program's standard output as lines (a last line without its line end included).
std::vector<std::string> SplitLines(const std::string& output);

// A folder removed when the test ends: on Windows C:\ is the prefix's own drive, not a throw-away image's.
struct RemovedWithTheTest {
  std::filesystem::path folder;
  ~RemovedWithTheTest() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// Points the current image's setting ConfigUrl at `url`, as the page's save_settings would.
void SetConfigUrl(const std::string& url);

}  // namespace Kestrilon::Testing
