// Opening a file "through the shell" on Linux: there is no association of documents with programs for
// the bank's installers, so the file must be a program the machine can run itself.
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/process/process.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

// Whether the machine can run the file as a program: an ELF image or a script with "#!".
bool IsProgramOrScript(const fs::path& host) {
  std::ifstream in(host, std::ios::binary);
  char head[4] = {};
  in.read(head, sizeof head);
  const std::string_view start(head, static_cast<size_t>(in.gcount()));
  return start.starts_with("\x7f" "ELF") || start.starts_with("#!");
}

}  // namespace

std::optional<int> ShellOpenAndWait(const fs::path& file, std::u16string_view parameters, std::string* why) {
  const auto fail = [why](std::string reason) -> std::optional<int> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (!IsProgramOrScript(file)) return fail("no program is associated with the file (neither a program nor a script)");
  std::error_code error;
  fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add, error);
  if (error) return fail(error.message());
  std::vector<std::string> argv = {file.string()};
  if (!parameters.empty()) {
    // The parameters are arguments after a program name, which CommandLineToArgv treats differently.
    std::u16string commandLine = u"x ";
    commandLine += parameters;
    const std::vector<std::u16string> arguments = CommandLineToArgv(commandLine);
    for (size_t i = 1; i < arguments.size(); ++i) argv.push_back(ToUtf8(arguments[i]));
  }
  ChildProcess child;
  int startError = 0;
  if (!ChildProcess::Start(argv, {}, &child, &startError)) return fail(std::strerror(startError));
  return child.WaitForExit();
}

}  // namespace Kestrilon::Platform
