// The message functions on TaskDialogIndirect (common controls 6: the program's manifest asks for them).
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ui/task_dialog_win.h"
#include "ui/window.h"
#include "ui/window_system_win.h"

#include "platform/win32_api.h"

#include <commctrl.h>

namespace Kestrilon::UI {
namespace {

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// The owner: the given window, else (on the user-interface thread) the first dialog's window.
HWND OwnerOf(WindowHandle owner) {
  if (owner) return reinterpret_cast<HWND>(owner);
  if (!OnUserInterfaceThread()) return nullptr;
  for (IBSDialog* dialog : OpenDialogs()) {
    if (WindowHandle handle = dialog->GetWindowHandle()) return reinterpret_cast<HWND>(handle);
  }
  return nullptr;
}

TASKDIALOGCONFIG BaseConfig(HWND owner, const std::u16string& caption, const std::u16string& instruction,
                            const std::u16string& content) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = Wide(caption);
  if (!instruction.empty()) config.pszMainInstruction = Wide(instruction);
  if (!content.empty()) config.pszContent = Wide(content);
  return config;
}

void SetIcon(TASKDIALOGCONFIG& config, int32_t iconKind) {
  switch (iconKind) {
    case kIconInformation: config.pszMainIcon = TD_INFORMATION_ICON; break;
    case kIconWarning: config.pszMainIcon = TD_WARNING_ICON; break;
    case kIconError: config.pszMainIcon = TD_ERROR_ICON; break;
    case kIconShield: config.pszMainIcon = TD_SHIELD_ICON; break;
    case kIconQuestion:  // task dialogs have no question icon of their own: the system's
      config.dwFlags |= TDF_USE_HICON_MAIN;
      config.hMainIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_QUESTION));
      break;
    default: break;
  }
}

int32_t ShowHere(const MessageRequest& request) {
  TASKDIALOGCONFIG config = BaseConfig(OwnerOf(request.owner), request.caption, request.mainInstruction, request.content);
  SetIcon(config, request.iconKind);
  static const std::u16string kOk = u"确定";
  const TASKDIALOG_BUTTON buttons[] = {{IDOK, Wide(kOk)}};
  config.pButtons = buttons;
  config.cButtons = 1;
  config.nDefaultButton = IDOK;
  int pressed = 0;
  ::TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
  return IDOK;
}

int32_t AskHere(const QuestionRequest& request) {
  TASKDIALOGCONFIG config = BaseConfig(OwnerOf(request.owner), request.caption, request.mainInstruction, request.content);
  const TASKDIALOG_BUTTON buttons[] = {{IDYES, Wide(request.firstChoice)}, {IDNO, Wide(request.secondChoice)}};
  config.pButtons = buttons;
  config.cButtons = 2;
  config.nDefaultButton = IDYES;
  int pressed = 0;
  if (FAILED(::TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return IDNO;
  return pressed == IDYES ? IDYES : IDNO;  // closing (IDCANCEL) counts as the second choice
}

// Runs `show` on the user-interface thread and answers its result; there already (or without one), here.
template <typename Show>
int32_t OnUserInterfaceThreadAndWait(Show show) {
  if (OnUserInterfaceThread() || !UserInterfaceThreadRunning()) return show();
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    int32_t answer = 0;
  };
  auto state = std::make_shared<State>();
  PostToUserInterfaceThread([state, show] {
    const int32_t answer = show();
    std::lock_guard lock(state->mutex);
    state->answer = answer;
    state->done = true;
    state->ready.notify_all();
  });
  std::unique_lock lock(state->mutex);
  state->ready.wait(lock, [&] { return state->done; });
  return state->answer;
}

}  // namespace

int32_t TaskDialogPresenter::Show(const MessageRequest& request) {
  return OnUserInterfaceThreadAndWait([request] { return ShowHere(request); });
}

int32_t TaskDialogPresenter::Ask(const QuestionRequest& request) {
  return OnUserInterfaceThreadAndWait([request] { return AskHere(request); });
}

}  // namespace Kestrilon::UI
