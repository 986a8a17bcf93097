#pragma once
// The message functions as task dialogs (private to the window folder).
#include "host/host.h"

namespace Kestrilon::UI {

// The message presenter on TaskDialogIndirect: a message has one button, "确定" (IDOK); a question the
// two choices (IDYES, IDNO), closing it counting as the second. Asked on another thread than the
// user-interface thread, the dialog is shown there and the asking thread waits.
class TaskDialogPresenter final : public IMessagePresenter {
 public:
  int32_t Show(const MessageRequest& request) override;
  int32_t Ask(const QuestionRequest& request) override;
};

}  // namespace Kestrilon::UI
