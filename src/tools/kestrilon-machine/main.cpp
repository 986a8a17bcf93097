// kestrilon-machine: inspects and changes a machine image.
//   kestrilon-machine [--machine DIR] COMMAND [ARGS...]
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs/fs.h"
#include "platform/machine/machine_image.h"
#include "platform/pe/pe.h"
#include "tools/kestrilon-machine/commands.h"
#include "tools/kestrilon-machine/file_commands.h"

namespace {

using Kestrilon::Tools::Arguments;

// One row of the command table; withoutImage makes main skip the IsOpen check, so such commands
// run even when no image can be opened.
struct Command {
  const char* name;
  int (*run)(const Arguments&);
  const char* usage;
  bool withoutImage = false;  // runs without opening the machine image
};

// One line per sub-command.
const Command kCommands[] = {
    {"init", Kestrilon::Tools::RunInit, "init [--profile NAME] [--edition EDITION] [--force]   create the image", true},
    {"reg", Kestrilon::Tools::RunReg, "reg query|add|delete|import|export ...   the registry, as reg.exe"},
    {"path", Kestrilon::Tools::RunPath, "path [--native] WINPATH   the host path of a Windows path"},
    {"version", Kestrilon::Tools::RunVersion, "version FILE   the file version a.b.c.d of a PE file", true},
    {"mkpe", Kestrilon::Tools::RunMkpe, "mkpe --version a.b.c.d [--pe64] [--dll] OUT   write a PE file with that version", true},
    {"cache", Kestrilon::Tools::RunCache, "cache list|add|history|ssl ...   the Internet cache, history and TLS sessions"},
    {"sc", Kestrilon::Tools::RunSc, "sc create|config|start|stop|pause|continue|query|qc|delete NAME ...   services, as sc.exe"},
    {"usb", Kestrilon::Tools::RunUsb, "usb   the ids of the attached USB devices, as key detection sees them", true},
    {"cert", Kestrilon::Tools::RunCert, "cert list|add|delete STORE [FILE|THUMBPRINT] [--machine-store]   certificate stores"},
    {"zone", Kestrilon::Tools::RunZone, "zone [levels] | level Z I | map URL | add|remove URL Z | compat [add SITE]   browser zones"},
    {"seccenter", Kestrilon::Tools::RunSecCenter, "seccenter list|add|remove ...   the security centre's antivirus and firewall products"},
    {"firewall", Kestrilon::Tools::RunFirewall, "firewall [on|off]   the firewall policy"},
    {"autoupdate", Kestrilon::Tools::RunAutoUpdate, "autoupdate [0-4]   the automatic-updates notification level"},
};

// Writes to stdout for --help and to stderr when the arguments are wrong, with one line per
// kCommands row.
void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: kestrilon-machine [--machine DIR] COMMAND [ARGS...]\n"
                    "       kestrilon-machine --version | --help\n"
                    "The machine image is the folder that stands for a customer's Windows PC on Linux: its\n"
                    "registry, drives, certificate stores, browser zones, cache, services and security centre.\n"
                    "The image is DIR, else $KESTRILON_MACHINE, else ~/.local/share/kestrilon/machine.\n"
                    "Commands:\n");
  for (const Command& command : kCommands) std::fprintf(out, "  %s\n", command.usage);
}

}  // namespace

// Options are read only while the next argument starts with '-'; the first other argument is the
// command, and everything after it is passed to the command unread, so --machine must come before
// the command name.
int main(int argc, char** argv) {
  int index = 1;
  while (index < argc && argv[index][0] == '-') {
    std::string option = argv[index];
    // A "--machine" with nothing after it fails this test and is reported below as an unknown
    // option.
    if (option == "--machine" && index + 1 < argc) {
      Kestrilon::Platform::MachineImage::UseDirectory(argv[index + 1]);
      index += 2;
    } else if (option.rfind("--machine=", 0) == 0) {
      // Ten characters strip "--machine=", so "--machine=/srv/img" selects "/srv/img".
      Kestrilon::Platform::MachineImage::UseDirectory(option.substr(10));
      ++index;
    } else if (option == "--help" || option == "-h") {
      PrintUsage(stdout);
      return 0;
    } else if (option == "--version") {
      // The version note of this program's own file, as every file version is read.
      Kestrilon::Platform::FixedFileInfo info;
      // Reads the fixed file info of the running executable itself; a file without one prints "(no
      // version)" and exits 1.
      if (!Kestrilon::Platform::ReadFixedFileInfo(Kestrilon::Platform::ModuleFileName(), &info)) {
        std::printf("kestrilon-machine (no version)\n");
        return 1;
      }
      std::printf("kestrilon-machine %s\n", Kestrilon::Platform::FileVersionText(info).c_str());
      return 0;
    } else {
      std::fprintf(stderr, "kestrilon-machine: unknown option %s\n", option.c_str());
      PrintUsage(stderr);
      return 1;
    }
  }
  // Options alone, with no command after them, are a usage error.
  if (index >= argc) {
    PrintUsage(stderr);
    return 1;
  }
  for (const Command& command : kCommands) {
    // Command names match exactly and with case, so "REG" is an unknown command.
    if (std::strcmp(command.name, argv[index]) != 0) continue;
    // Commands that need the image stop here with kExitCannotOpenImage and the open error, before
    // their own arguments are looked at.
    if (!command.withoutImage && !Kestrilon::Platform::MachineImage::Current().IsOpen()) {
      std::fprintf(stderr, "kestrilon-machine: %s\n", Kestrilon::Platform::MachineImage::Current().OpenError().c_str());
      return Kestrilon::Platform::kExitCannotOpenImage;
    }
    // The command gets only the words after its name: "kestrilon-machine --machine /m reg query
    // HKLM" passes {"query", "HKLM"}.
    return command.run(Arguments(argv + index + 1, argv + argc));
  }
  std::fprintf(stderr, "kestrilon-machine: unknown command %s\n", argv[index]);
  PrintUsage(stderr);
  return 1;
}
