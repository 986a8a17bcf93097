// "AssistantNotify" between processes of one user: each dialog has a mailbox in a folder of the user's
// runtime directory (only the user reaches it); a sender posts wParam and lParam to every mailbox there.
#include <glib-unix.h>

#include <cstdlib>
#include <filesystem>

#include "ui/assistant_notify.h"

namespace Kestrilon::UI {
namespace {

struct NotifyMessage {
  uint64_t wParam;
  int64_t lParam;
};

std::filesystem::path NotifyFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  return std::filesystem::path(runtime) / "kestrilon-notify";
}

}  // namespace

NotifyReceiver::NotifyReceiver(std::function<void(uintptr_t, intptr_t)> onNotify) : onNotify_(std::move(onNotify)) {
  const auto folder = NotifyFolder();
  if (folder.empty() || !mailbox_.Open(folder)) return;
  source_ = g_unix_fd_add(
      mailbox_.Fd(), G_IO_IN,
      +[](gint, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<NotifyReceiver*>(data);
        NotifyMessage message;
        while (self->mailbox_.Receive(&message, sizeof message))
          self->onNotify_(static_cast<uintptr_t>(message.wParam), static_cast<intptr_t>(message.lParam));
        return G_SOURCE_CONTINUE;
      },
      this);
}

NotifyReceiver::~NotifyReceiver() {
  if (source_) g_source_remove(source_);
}

int SendAssistantNotify(uintptr_t wParam, intptr_t lParam) {
  const auto folder = NotifyFolder();
  if (folder.empty()) return 0;
  const NotifyMessage message{static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
  return Platform::PostToEveryMailbox(folder, &message, sizeof message);
}

}  // namespace Kestrilon::UI
