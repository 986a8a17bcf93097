#pragma once
// The message functions as task dialogs (private to the window folder).
#include "host/host.h"

namespace Kestrilon::UI {

// The message presenter on TaskDialogIndirect: a message has one button, "确定" (IDOK); a question the
// two choices (IDYES, IDNO), closing it counting as the second. Asked on another thread than the
// user-interface thread, the dialog is shown there and the asking thread waits.
// Windows XP has no task dialogs: there they are message boxes (MessageBoxW) whose buttons carry the same
// texts, the main instruction above the content; a question's box cannot be closed, only answered.
class TaskDialogPresenter final : public IMessagePresenter {
 public:
  // Message boxes where the system has no task dialogs, or when `messageBoxes` asks for them.
  explicit TaskDialogPresenter(bool messageBoxes = false);
  int32_t Show(const MessageRequest& request) override;
  int32_t Ask(const QuestionRequest& request) override;

 private:
  bool messageBoxes_;
};

}  // namespace Kestrilon::UI
