// kestrilon-assistant: the program.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/assistant_app.h"
#include "app/commands.h"
#include "platform/machine/machine_image.h"
#include "probes/probes.h"
#include "ui/window.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrilon-assistant [WORD]\n"
    "       kestrilon-assistant --version | --help\n"
    "\n"
    "Starts the online-banking assistant on the bank whose configuration the setting ConfigUrl names.\n"
    "WORD opens the window on one of its tabs:\n"
    "  scan        网银检测 (the check of this computer; also without a word)\n"
    "  ukey        证书管理 (the certificate on the USB key)\n"
    "  quicklink   快速链接 (the bank's pages)\n"
    "  help        帮助中心 (help and the program's version)\n"
    "\n"
    "  --version   prints the program's version and exits\n"
    "  --help      prints this text and exits\n"
    "\n"
    "The machine image is $KESTRILON_MACHINE, else ~/.local/share/kestrilon/machine.\n";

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

}  // namespace

int main(int argc, char** argv) {
  using namespace Kestrilon;
  if (int exitCode = 0; AnswerInformationOption(argc, argv, exitCode)) return exitCode;
  std::string error;
  if (!UI::InitializeWindowSystem(argc, argv, error)) {
    std::fprintf(stderr, "kestrilon-assistant: %s\n", error.c_str());
    return 2;
  }
  App::SetStartupArguments(argc, argv);
  if (const Platform::MachineImage& image = Platform::MachineImage::Current(); !image.IsOpen()) {
    std::fprintf(stderr, "kestrilon-assistant: %s\n", image.OpenError().c_str());
    return Platform::kExitCannotOpenImage;
  }
  const int code = App::CAssistantApp::Instance().InitInstance(UI::ApplicationWindowHost());
  // The process ends as a Windows process does: threads still running (a worker inside a command, a
  // download) end with it instead of racing the destructors of the process-wide objects.
  std::fflush(nullptr);
  std::_Exit(code);
}
