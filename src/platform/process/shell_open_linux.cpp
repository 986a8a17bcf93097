// Opening a file "through the shell" on Linux: there is no association of documents with programs for
// the bank's installers, so the file must be a program the machine can run itself.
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

std::optional<int> ShellOpenAndWait(const fs::path& file, std::u16string_view parameters) {
  if (!IsProgramOrScript(file)) return std::nullopt;  // no program is associated with it
  std::error_code error;
  fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add, error);
  if (error) return std::nullopt;
  std::vector<std::string> argv = {file.string()};
  if (!parameters.empty()) {
    // The parameters are arguments after a program name, which CommandLineToArgv treats differently.
    std::u16string commandLine = u"x ";
    commandLine += parameters;
    const std::vector<std::u16string> arguments = CommandLineToArgv(commandLine);
    for (size_t i = 1; i < arguments.size(); ++i) argv.push_back(ToUtf8(arguments[i]));
  }
  ChildProcess child;
  if (!ChildProcess::Start(argv, {}, &child)) return std::nullopt;
  return child.WaitForExit();
}

}  // namespace Kestrilon::Platform
