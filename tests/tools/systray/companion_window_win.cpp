/*
 * Finds the tray companion's hidden window by its window class and drives it through Win32
 * messages. It can poll for the window, check that the window's notification icon is registered,
 * post menu commands to it and ask it to close.
 */
#include "companion_window_win.h"

#include <chrono>
#include <thread>

#include <windows.h>
#include <shellapi.h>

namespace Kestrilon::Testing {
namespace {
constexpr UINT kFirstMenuCommand = 100;  // the companion's first menu command
constexpr UINT kIconUid = 1;
}  // namespace

void* CompanionWindow() { return ::FindWindowW(L"KestrilonTrayCompanion", nullptr); }

void* WaitForCompanionWindow() {
  // 200 tries, 50 ms apart, give up after about 10 s.
  for (int i = 0; i < 200; ++i) {
    if (void* window = CompanionWindow()) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

bool CompanionIconShown(void* window) {
  NOTIFYICONDATAW icon{};
  // uFlags stays zero, so the modify request changes nothing about the icon and only tests whether
  // it exists.
  icon.cbSize = NOTIFYICONDATAW_V2_SIZE;
  icon.hWnd = static_cast<HWND>(window);
  icon.uID = kIconUid;
  return ::Shell_NotifyIconW(NIM_MODIFY, &icon) != FALSE;
}

// Entry 2 posts command 102, because command ids count up from kFirstMenuCommand.
void ChooseMenuEntry(void* window, uint32_t entry) {
  ::PostMessageW(static_cast<HWND>(window), WM_COMMAND, kFirstMenuCommand + entry, 0);
}

void CloseCompanion(void* window) { ::PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0); }

}  // namespace Kestrilon::Testing
