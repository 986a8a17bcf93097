#include "ui/external_async_thread.h"

#ifdef _WIN32
#include "ui/bs_dialog_win.h"
#else
#include "ui/bs_dialog.h"
#endif

namespace Kestrilon::Model {

ExternalAsyncThread::ExternalAsyncThread(bool queued, std::shared_ptr<UI::CBSDialog> owner, UI::ScriptValue callback,
                                         UI::ScriptValue (&&values)[5])
    : queued_(queued), owner_(std::move(owner)), callback_(std::move(callback)) {
  for (int i = 0; i < 5; ++i) values_[i] = std::move(values[i]);
}

void ExternalAsyncThread::Run() {
  // The invocation's list in the platform's order: the result, then the callback, so that the callback's
  // own `call` runs it with itself as `this` and the result as its only argument.
  UI::ScriptValue list[2];
  owner_->RunCommand(values_, list[0]);
  list[1] = callback_;
  if (list[1].Kind() == UI::VT_DISPATCH) owner_->InvokeScriptCallback(list[1], list, 2);
}

}  // namespace Kestrilon::Model
