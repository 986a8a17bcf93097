// Starting processes, also as the signed-in user, and opening addresses in the browser.
#include <system_error>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "util/file_helpers.h"

namespace Kestrilon::Util {
namespace {

namespace fs = std::filesystem;
using namespace Platform;

bool IsExistingFile(std::u16string_view path) {
  if (path.empty()) return false;
  const fs::path host = ToHostPath(path);
  std::error_code error;
  return !host.empty() && fs::exists(host, error) && !fs::is_directory(host, error);
}

ProgramRun NotStarted(std::string why) {
  ProgramRun run;
  run.whyNotStarted = std::move(why);
  return run;
}

// Starts the command line; with wait, gives how it ended, else 0 once started (its exit code when it has
// ended already).
ProgramRun Launch(std::u16string_view commandLine, bool wait, bool asSignedInUser, bool waitForTree) {
  commandLine = commandLine.substr(0, commandLine.find(u'\0'));  // as the Windows buffer ends there
  // The program's buffer holds 519 characters; a longer command line is refused, not cut.
  if (commandLine.empty()) return NotStarted("the command line is empty");
  if (commandLine.size() >= kMaxCommandLineChars)
    return NotStarted("the command line is longer than " + std::to_string(kMaxCommandLineChars - 1) + " characters");
  StartOptions options;
  options.trackDescendants = waitForTree;
  // Windows XP has no desktop-shell token route: the process starts with the program's own rights.
  if (asSignedInUser && HasSignedInUserStart()) {
    std::optional<SessionUser> user = FindSignedInUser();
    // No desktop session to take the user from; never a plain start instead.
    if (!user) return NotStarted("no desktop session to start it in");
    if (!RunsAs(*user)) options.runAs = std::move(user);
  }
  std::optional<ResolvedCommand> command = ResolveCommandLine(commandLine);
  if (!command) return NotStarted("its program was not found");
  ChildProcess child;
  ProgramRun run;
  if (!ChildProcess::StartCommand(*command, options, &child, &run.whyNotStarted)) return run;
  run.started = true;
  run.exitCode = wait ? child.WaitForExit() : child.ExitCodeIfEnded().value_or(0);  // still running counts as 0
  return run;
}

}  // namespace

ProgramRun RunProgram(std::u16string_view commandLine) {
  return Launch(commandLine, /*wait=*/true, /*asSignedInUser=*/false, /*waitForTree=*/false);
}

ProgramRun OpenThroughShell(std::u16string_view file, std::u16string_view parameters) {
  if (file.size() >= 2 && file.front() == u'"' && file.back() == u'"') file = file.substr(1, file.size() - 2);
  if (!IsExistingFile(file)) return NotStarted("the file is missing");
  ProgramRun run;
  const std::optional<int> exitCode = ShellOpenAndWait(ToHostPath(file), parameters, &run.whyNotStarted);
  run.started = exitCode.has_value();
  run.exitCode = exitCode.value_or(-1);
  return run;
}

int ShellExecuteAndWait(std::u16string_view file, std::u16string_view parameters) {
  return OpenThroughShell(file, parameters).exitCode;
}

int LaunchProcess(std::u16string_view commandLine, bool wait, bool asSignedInUser) {
  return Launch(commandLine, wait, asSignedInUser, /*waitForTree=*/false).exitCode;
}

int LaunchProcessAndWaitForTree(std::u16string_view commandLine) {
  return Launch(commandLine, /*wait=*/true, /*asSignedInUser=*/false, /*waitForTree=*/true).exitCode;
}

std::u16string InternetExplorerPath() {
  std::u16string fromAppPaths;
  RegistryKey key;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE",
                        KEY_QUERY_VALUE, key) == ERROR_SUCCESS) {
    std::u16string value;
    // Room for 260 characters: a longer value counts as not read.
    if (key.GetString(u"", value) == ERROR_SUCCESS && value.size() < kMaxPathChars) fromAppPaths = value;
  }
  if (IsExistingFile(fromAppPaths)) return fromAppPaths;
  const std::u16string programFiles = ExpandEnvironmentPath(u"%ProgramFiles%\\Internet Explorer\\iexplore.exe");
  if (IsExistingFile(programFiles)) return programFiles;
  return fromAppPaths;
}

HRESULT OpenInInternetExplorer(std::u16string_view url) {
  const std::u16string path = InternetExplorerPath();
  if (path.empty()) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  std::u16string commandLine = u"\"" + path + u"\" ";
  commandLine += url;  // unquoted, as the browser takes the rest of its command line as the address
  return LaunchProcess(commandLine, /*wait=*/false, /*asSignedInUser=*/true) == 0 ? S_OK : E_FAIL;
}

}  // namespace Kestrilon::Util
