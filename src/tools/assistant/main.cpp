// kestrilon-assistant: the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/assistant_app.h"
#include "app/commands.h"
#include "platform/machine/machine_image.h"
#include "platform/text/text.h"
#include "ui/window.h"

namespace {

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
  // Asked for the version, the program answers and ends: no window, no single-instance lock.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kestrilon-assistant %s\n", KESTRILON_VERSION);
    return 0;
  }
  std::optional<std::string> configUrl;
  if (!TakeConfigUrlOption(argc, argv, configUrl)) {
    std::fprintf(stderr, "kestrilon-assistant: --config-url needs the configuration document's address\n");
    return 2;
  }
  if (const Platform::MachineImage& image = Platform::MachineImage::Current(); !image.IsOpen()) {
    std::fprintf(stderr, "kestrilon-assistant: %s\n", image.OpenError().c_str());
    return Platform::kExitCannotOpenImage;
  }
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
