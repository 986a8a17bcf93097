#pragma once
// The user-interface thread of the Windows window host (private to the window folder).
#include "ui/window.h"

namespace Kestrilon::UI {

// Makes the calling thread the user-interface thread: OLE for the browser control, and the hidden
// window that runs the tasks other threads post. False when OLE cannot start.
bool StartUserInterfaceThread();
// Whether a thread was made the user-interface thread (tasks posted to it are run).
bool UserInterfaceThreadRunning();
// Serves the user-interface thread's messages and event sources once, waiting a little for them (the
// host's event pump while a command waits on this thread).
void ProcessUserInterfaceEvents();
// Where a page's new-window address goes (the handler set, else nothing).
void OpenNewWindow(const std::u16string& url);
// The dialogs' keyboard: given to each open dialog's browser before the loop dispatches a message.
bool TranslateDialogKey(void* message);

}  // namespace Kestrilon::UI
