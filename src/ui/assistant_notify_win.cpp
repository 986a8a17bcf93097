// "AssistantNotify" to the running dialogs of every process: the registered window message, posted to
// each top-level window of the dialogs' class.
#include "ui/window.h"
#include "ui/bs_dialog_win.h"

#include <cwchar>

namespace Kestrilon::UI {
namespace {

struct Notice {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  int reached = 0;
};

BOOL CALLBACK PostToDialog(HWND window, LPARAM context) {
  auto* notice = reinterpret_cast<Notice*>(context);
  wchar_t name[64];
  if (::GetClassNameW(window, name, 64) && std::wcscmp(name, kDialogWindowClass) == 0 &&
      ::PostMessageW(window, notice->message, notice->wParam, notice->lParam))
    ++notice->reached;
  return TRUE;
}

}  // namespace

int SendAssistantNotify(uintptr_t wParam, intptr_t lParam) {
  Notice notice{AssistantNotifyMessage(), wParam, lParam};
  ::EnumWindows(PostToDialog, reinterpret_cast<LPARAM>(&notice));
  return notice.reached;
}

}  // namespace Kestrilon::UI
