// kestrilon-assistant: the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/assistant_app.h"
#include "app/commands.h"
#include "net/http.h"
#ifndef _WIN32
#include "platform/machine/machine_image.h"
#endif
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "probes/probes.h"
#include "ui/window.h"

namespace {

#ifdef _WIN32
constexpr const char* kUsage =
    "usage: kestrilon-assistant [--config-url URL] [WORD]\n"
    "       kestrilon-assistant --version | --help\n"
    "\n"
    "Starts the online-banking assistant on the bank whose configuration the setting ConfigUrl names.\n"
    "WORD opens the window on one of its tabs:\n"
    "  scan        网银检测 (the check of this computer; also without a word)\n"
    "  ukey        证书管理 (the certificate on the USB key)\n"
    "  quicklink   快速链接 (the bank's pages)\n"
    "  help        帮助中心 (help and the program's version)\n"
    "\n"
    "  --config-url URL   stores URL as this user's ConfigUrl (\"\" removes it), then starts\n"
    "  --version   prints the program's version and exits\n"
    "  --help      prints this text and exits\n"
    "\n"
    "It works on this computer itself (its registry, certificate stores, services, browser settings and files)\n"
    "and asks for administrator rights. The settings are under HKCU\\Software\\Kestrilon\\kestrilon-assistant,\n"
    "the log is Log.log beside the program (else in %LOCALAPPDATA%\\kestrilon), the repair journal in\n"
    "%LOCALAPPDATA%\\kestrilon\\Journal. When it ends it starts the tray companion SysTray.exe beside it,\n"
    "unless the setting CloseToTray is 1.\n";
#else
constexpr const char* kUsage =
    "usage: kestrilon-assistant [--config-url URL] [WORD]\n"
    "       kestrilon-assistant --version | --help\n"
    "\n"
    "The online-banking assistant checks a customer's Windows PC for the bank's online-banking site and\n"
    "repairs what stands in its way. This Linux build is for a bank's developers and support staff, who\n"
    "reproduce a customer's Windows machine with it: the registry, certificate stores, browser zones,\n"
    "trusted sites and cache, services, files and security centre it checks and repairs are those of a\n"
    "machine image, a folder that stands for the customer's PC ($KESTRILON_MACHINE, else\n"
    "~/.local/share/kestrilon/machine; kestrilon-machine inspects and changes it). Real on this computer\n"
    "are the hosts file (/etc/hosts, behind the image's link), name lookups, the reachability of the\n"
    "bank's sites, the network connection and the USB key.\n"
    "\n"
    "It starts on the bank whose configuration document the first of these names: this user's setting\n"
    "ConfigUrl (--config-url), the file /etc/kestrilon/config-url, the address the bank built in.\n"
    "WORD opens the window on one of its tabs:\n"
    "  scan        网银检测 (the check of the machine image; also without a word)\n"
    "  ukey        证书管理 (the certificate on the USB key)\n"
    "  quicklink   快速链接 (the bank's pages)\n"
    "  help        帮助中心 (help and the program's version)\n"
    "\n"
    "  --config-url URL   stores URL as this user's ConfigUrl (\"\" removes it), then starts\n"
    "  --version   prints the program's version and exits\n"
    "  --help      prints this text and exits\n";
#endif

// --version and --help answer without a display, a window or the single-instance lock: they are the
// program's only options, and only as its sole argument.
bool AnswerInformationOption(int argc, char** argv, int& exitCode) {
  if (argc != 2) return false;
  const std::string option = argv[1];
  if (option == "--version") {
    const std::string version = Kestrilon::Probes::ProgramVersion();
    std::printf("kestrilon-assistant %s\n", version.empty() ? "(no version)" : version.c_str());
    exitCode = version.empty() ? 1 : 0;
    return true;
  }
  if (option == "--help" || option == "-h") {
    std::fputs(kUsage, stdout);
    exitCode = 0;
    return true;
  }
  return false;
}

// `--config-url URL` (or `--config-url=URL`), taken off the command line before anything else reads it.
// False when the option lacks its address.
bool TakeConfigUrlOption(int& argc, char** argv, std::optional<std::string>& url) {
  int kept = argc > 0 ? 1 : 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config-url") == 0) {
      if (i + 1 >= argc) return false;
      url = argv[++i];
    } else if (std::strncmp(argv[i], "--config-url=", 13) == 0) {
      url = argv[i] + 13;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (argv) argv[argc] = nullptr;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Kestrilon;
  // The arguments as UTF-8 (on Windows from the wide command line), in an argv of our own that the
  // options below and the window system may shorten.
  std::vector<std::string> arguments = Platform::ProgramArguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (std::string& argument : arguments) utf8Argv.push_back(argument.data());
  utf8Argv.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = utf8Argv.data();
  if (int exitCode = 0; AnswerInformationOption(argc, argv, exitCode)) return exitCode;
  std::optional<std::string> configUrl;
  if (!TakeConfigUrlOption(argc, argv, configUrl)) {
    std::fprintf(stderr, "kestrilon-assistant: --config-url needs the configuration document's address\n");
    return 2;
  }
  // Only a bank's web address is taken: a file or a relative name would be stored and make every later
  // start fail to fetch the configuration.
  if (configUrl && !configUrl->empty() && !Network::IsAbsoluteHttpUrl(*configUrl)) {
    std::fprintf(stderr,
                 "kestrilon-assistant: --config-url takes an absolute http:// or https:// address, not \"%s\"; "
                 "nothing was stored\n",
                 Platform::VisibleUtf8(*configUrl).c_str());
    return 2;
  }
#ifndef _WIN32
  // On Windows the program works on the machine itself; elsewhere on the user's machine image.
  if (const Platform::MachineImage& image = Platform::MachineImage::Current(); !image.IsOpen()) {
    std::fprintf(stderr, "kestrilon-assistant: %s\n", image.OpenError().c_str());
    return Platform::kExitCannotOpenImage;
  }
#endif
  // The user's own address is stored before the window opens, so it holds from this start on (an empty
  // one removes it: the system-wide default applies again).
  if (configUrl) App::WriteProfileString(App::kSettingsSection, u"ConfigUrl", Platform::ToUtf16(*configUrl));

  std::string error;
  if (!UI::InitializeWindowSystem(argc, argv, error)) {
    std::fprintf(stderr, "kestrilon-assistant: %s\n", error.c_str());
    return 2;
  }
  App::SetStartupArguments(argc, argv);
  const int code = App::CAssistantApp::Instance().InitInstance(UI::ApplicationWindowHost());
  // The process ends as a Windows process does: threads still running (a worker inside a command, a
  // download) end with it instead of racing the destructors of the process-wide objects.
  std::fflush(nullptr);
  std::_Exit(code);
}
