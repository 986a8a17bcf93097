// Start of the window system on Windows: common controls, OLE on this thread, the task-dialog presenter,
// the host's event pump and where a page's new windows go.
#include <chrono>
#include <cstring>
#include <thread>

#include "ui/window.h"
#include "ui/task_dialog_win.h"
#include "ui/window_system_win.h"
#include "util/file_helpers.h"

#include "platform/win32_api.h"

#include <commctrl.h>

namespace Kestrilon::UI {

bool InitializeWindowSystem(int& argc, char** argv, std::string& error) {
  // "--automation" is the Linux window's (WebDriver); here there is none, and the option is dropped too.
  int kept = argc > 0 ? 1 : 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") != 0) argv[kept++] = argv[i];
  }
  argc = kept;
  if (argv) argv[argc] = nullptr;

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  if (!StartUserInterfaceThread()) {
    error = "cannot initialise OLE for the browser control on this thread";
    return false;
  }
  SetEventPump([] {
    if (OnUserInterfaceThread()) {
      ProcessUserInterfaceEvents();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  static TaskDialogPresenter presenter;
  SetMessagePresenter(&presenter);
  SetNewWindowHandler([](const std::u16string& url) { Util::OpenInInternetExplorer(url); });
  return true;
}

}  // namespace Kestrilon::UI
