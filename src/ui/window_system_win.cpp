// The user-interface thread on Windows: its message loop, the tasks other threads post to it and the
// dialogs' window commands.
#include <deque>
#include <mutex>

#include "host/host.h"
#include "platform/fd/fd.h"
#include "ui/window.h"
#include "ui/window_system_win.h"

#include "platform/win32_api.h"

#include <ole2.h>

namespace Kestrilon::UI {
namespace {

constexpr UINT kMessageRunTasks = WM_APP + 1;

struct UserInterfaceThread {
  std::mutex lock;  // guards the members
  DWORD thread = 0;
  HWND taskWindow = nullptr;  // message-only: runs the posted tasks
  std::deque<std::function<void()>> tasks;
  std::function<void(const std::u16string&)> newWindowHandler;
};

UserInterfaceThread& State() {
  static UserInterfaceThread& state = *new UserInterfaceThread;  // posted to until the process ends
  return state;
}

void RunPostedTasks() {
  UserInterfaceThread& state = State();
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard hold(state.lock);
      if (state.tasks.empty()) return;
      task = std::move(state.tasks.front());
      state.tasks.pop_front();
    }
    task();
  }
}

LRESULT CALLBACK TaskWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kMessageRunTasks) {
    RunPostedTasks();
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// Runs the host's event sources that have something to read (the USB watcher's notifications); true
// when there are sources, which the loop then looks at again soon.
bool DispatchReadySources() {
  const std::vector<HostEventSource> sources = HostEventSources();
  if (sources.empty()) return false;
  std::vector<int> fds;
  for (const HostEventSource& source : sources) fds.push_back(source.fd);
  const std::vector<bool> ready = Platform::WaitUntilReadable(fds, 0);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (ready[i]) DispatchHostEventSource(sources[i].id);
  }
  return true;
}

// Dispatches the messages waiting; false when the quit message was among them.
bool DispatchMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return false;
    if (TranslateDialogKey(&message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return true;
}

// Waits for the next message, at most `timeoutMs`.
void WaitForMessage(DWORD timeoutMs) {
  ::MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

}  // namespace

bool StartUserInterfaceThread() {
  UserInterfaceThread& state = State();
  if (::GetCurrentThreadId() == state.thread) return true;
  const HRESULT ole = ::OleInitialize(nullptr);
  if (FAILED(ole)) return false;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = TaskWindowProcedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KestrilonAssistantTasks";
  ::RegisterClassExW(&windowClass);
  HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
  if (!window) return false;
  std::lock_guard hold(state.lock);
  state.thread = ::GetCurrentThreadId();
  state.taskWindow = window;
  return true;
}

bool UserInterfaceThreadRunning() {
  UserInterfaceThread& state = State();
  std::lock_guard hold(state.lock);
  return state.taskWindow != nullptr;
}

bool OnUserInterfaceThread() {
  UserInterfaceThread& state = State();
  std::lock_guard hold(state.lock);
  return state.thread != 0 && state.thread == ::GetCurrentThreadId();
}

void PostToUserInterfaceThread(std::function<void()> task) {
  UserInterfaceThread& state = State();
  std::lock_guard hold(state.lock);
  // Without a user-interface thread nobody would run it.
  if (!state.taskWindow) return;
  state.tasks.push_back(std::move(task));
  ::PostMessageW(state.taskWindow, kMessageRunTasks, 0, 0);
}

void PostQuitMessage() {
  UserInterfaceThread& state = State();
  std::lock_guard hold(state.lock);
  if (state.thread) ::PostThreadMessageW(state.thread, WM_QUIT, 0, 0);
}

void RunMainLoop(const std::atomic<bool>& running) {
  while (running) {
    if (!DispatchMessages()) return;
    // Sources have no window message of their own: they are looked at every 20 ms while there are any;
    // otherwise the loop wakes for messages, and now and then to see whether `running` changed.
    WaitForMessage(DispatchReadySources() ? 20 : 100);
  }
}

void ProcessUserInterfaceEvents() {
  if (!DispatchMessages()) {
    ::PostQuitMessage(0);  // the loop that runs the dialog still has to see it
    return;
  }
  WaitForMessage(DispatchReadySources() ? 20 : 100);
}

void ShowDialogWindow(WindowHandle window, int32_t showCommand) {
  // ShowWindowAsync: from any thread, without waiting for the window's thread.
  ::ShowWindowAsync(reinterpret_cast<HWND>(window), showCommand);
}

void SetNewWindowHandler(std::function<void(const std::u16string& url)> handler) {
  UserInterfaceThread& state = State();
  std::lock_guard hold(state.lock);
  state.newWindowHandler = std::move(handler);
}

void OpenNewWindow(const std::u16string& url) {
  std::function<void(const std::u16string&)> handler;
  {
    UserInterfaceThread& state = State();
    std::lock_guard hold(state.lock);
    handler = state.newWindowHandler;
  }
  if (handler) handler(url);
}

// There is no automation of the page on Windows.
bool AutomationAllowed() { return false; }

}  // namespace Kestrilon::UI
