// On Linux a user who may not write the system's hosts file has the program's one helper that may,
// kestrilon-hosts-helper, started through pkexec.
#include <cstring>
#include <filesystem>
#include <optional>

#include "engine/hosts_rights.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"

namespace Kestrilon::Assistant {
namespace {

constexpr char kHostsHelper[] = "kestrilon-hosts-helper";
// The system's own pkexec, never one found first on PATH: a program of the user's could imitate its
// password prompt.
constexpr char kPkexec[] = "/usr/bin/pkexec";

// The helper beside the program (a build folder, lib/kestrilon/ where the installed program runs from),
// else in the program's private folder lib/kestrilon/ beside the bin/ it was started from.
std::optional<std::filesystem::path> FindHostsHelper() {
  const std::filesystem::path folder = Platform::ModuleFileName().parent_path();
  for (const std::filesystem::path& helper :
       {folder / kHostsHelper, (folder / ".." / "lib" / "kestrilon" / kHostsHelper).lexically_normal()})
    if (Platform::IsRunnableFile(helper)) return helper;
  return std::nullopt;
}

}  // namespace

// The program's helper, started through pkexec (polkit asks the user for an administrator's
// password), replaces the file the image's hosts link points at with `bytes` on its standard input. The
// helper takes only /etc/hosts and checks the text itself.
bool ReplaceHostsWithRights(const std::filesystem::path& hostsLink, std::string_view bytes) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(hostsLink, error);
  if (error) return HostsNotReplaced(hostsLink.string() + ": " + error.message());
  if (!Platform::IsRunnableFile(kPkexec))
    return HostsNotReplaced("this user may not write " + target.string() + " and pkexec is not installed");
  const std::optional<std::filesystem::path> helper = FindHostsHelper();
  if (!helper) return HostsNotReplaced(std::string(kHostsHelper) + " is missing beside the program and in lib/kestrilon/");

  Platform::StartOptions options;
  options.standardInput = std::string(bytes);
  Platform::ChildProcess child;
  int startError = 0;
  if (!Platform::ChildProcess::Start({kPkexec, helper->string(), "replace-hosts", target.string()}, options,
                                     &child, &startError))
    return HostsNotReplaced("pkexec could not be started: " + std::string(std::strerror(startError)));
  switch (const int status = child.WaitForExit()) {
    case 0: return true;
    case 1: return HostsNotReplaced(std::string(kHostsHelper) + " refused to replace " + target.string());
    case 2: return HostsNotReplaced(std::string(kHostsHelper) + " could not write " + target.string());
    case 126: return HostsNotReplaced("the administrator's password was not given");
    case 127: return HostsNotReplaced("pkexec was not authorized (no polkit authority or agent, or the rights refused)");
    default: return HostsNotReplaced("pkexec ended with status " + std::to_string(status));
  }
}

}  // namespace Kestrilon::Assistant
