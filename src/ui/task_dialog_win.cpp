// The message functions on TaskDialogIndirect (common controls 6: the program's manifest asks for them),
// and on message boxes where Windows has no task dialogs.
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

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

using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Vista's common controls 6 have it; Windows XP's have none.
TaskDialogFunction TaskDialog() {
  static const auto taskDialog = Platform::SystemFunction<TaskDialogFunction>(L"comctl32.dll", "TaskDialogIndirect");
  return taskDialog;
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
  TaskDialog()(&config, &pressed, nullptr, nullptr);
  return IDOK;
}

int32_t AskHere(const QuestionRequest& request) {
  TASKDIALOGCONFIG config = BaseConfig(OwnerOf(request.owner), request.caption, request.mainInstruction, request.content);
  const TASKDIALOG_BUTTON buttons[] = {{IDYES, Wide(request.firstChoice)}, {IDNO, Wide(request.secondChoice)}};
  config.pButtons = buttons;
  config.cButtons = 2;
  config.nDefaultButton = IDYES;
  int pressed = 0;
  if (FAILED(TaskDialog()(&config, &pressed, nullptr, nullptr))) return IDNO;
  return pressed == IDYES ? IDYES : IDNO;  // closing (IDCANCEL) counts as the second choice
}

// ---- Message boxes

// The texts the buttons of the message box this thread opens next get (a message box's own are the
// system's "OK", "Yes" and "No"): a hook on the thread names them as the box is activated.
thread_local const std::vector<std::pair<int, std::u16string>>* buttonTexts = nullptr;

LRESULT CALLBACK NameButtons(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && buttonTexts) {
    HWND box = reinterpret_cast<HWND>(wParam);
    wchar_t className[16] = {};
    ::GetClassNameW(box, className, static_cast<int>(std::size(className)));
    if (std::wstring_view(className) == L"#32770") {  // the dialog class message boxes are of
      for (const auto& [id, text] : *buttonTexts) ::SetDlgItemTextW(box, id, Wide(text));
      buttonTexts = nullptr;
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

int MessageBoxWithButtons(HWND owner, const std::u16string& instruction, const std::u16string& content,
                          const std::u16string& caption, UINT style,
                          const std::vector<std::pair<int, std::u16string>>& buttons) {
  const std::u16string text = instruction.empty() || content.empty() ? instruction + content
                                                                     : instruction + u"\n\n" + content;
  buttonTexts = &buttons;
  HHOOK hook = ::SetWindowsHookExW(WH_CBT, NameButtons, nullptr, ::GetCurrentThreadId());
  const int pressed = ::MessageBoxW(owner, Wide(text), Wide(caption), style);
  if (hook) ::UnhookWindowsHookEx(hook);
  buttonTexts = nullptr;
  return pressed;
}

UINT MessageBoxIcon(int32_t iconKind) {
  switch (iconKind) {
    case kIconInformation: return MB_ICONINFORMATION;
    case kIconWarning:
    case kIconShield: return MB_ICONWARNING;  // message boxes have no shield
    case kIconError: return MB_ICONERROR;
    case kIconQuestion: return MB_ICONQUESTION;
    default: return 0;
  }
}

int32_t ShowBoxHere(const MessageRequest& request) {
  MessageBoxWithButtons(OwnerOf(request.owner), request.mainInstruction, request.content, request.caption,
                        MB_OK | MessageBoxIcon(request.iconKind), {{IDOK, u"确定"}});
  return IDOK;
}

int32_t AskBoxHere(const QuestionRequest& request) {
  const int pressed =
      MessageBoxWithButtons(OwnerOf(request.owner), request.mainInstruction, request.content, request.caption,
                            MB_YESNO, {{IDYES, request.firstChoice}, {IDNO, request.secondChoice}});
  return pressed == IDYES ? IDYES : IDNO;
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

TaskDialogPresenter::TaskDialogPresenter(bool messageBoxes) : messageBoxes_(messageBoxes || !TaskDialog()) {}

int32_t TaskDialogPresenter::Show(const MessageRequest& request) {
  return OnUserInterfaceThreadAndWait(
      [request, boxes = messageBoxes_] { return boxes ? ShowBoxHere(request) : ShowHere(request); });
}

int32_t TaskDialogPresenter::Ask(const QuestionRequest& request) {
  return OnUserInterfaceThreadAndWait(
      [request, boxes = messageBoxes_] { return boxes ? AskBoxHere(request) : AskHere(request); });
}

}  // namespace Kestrilon::UI
