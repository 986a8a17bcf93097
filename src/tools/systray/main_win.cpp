// SysTray.exe: the tray companion the assistant starts when it ends. Its icon in the notification area
// has the same menu as on Linux: it starts the assistant beside it again with one of the page's start-up
// words, turns the tray icon off for good, or quits. A hidden window of the class kWindowClass owns the
// icon; the setup program finds it by that class and closes it before it replaces or removes the program.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "probes/probes.h"
#include "tools/systray/companion.h"

#include "platform/win32_api.h"

#include <objbase.h>
#include <shellapi.h>

namespace {

using namespace Kestrilon;

constexpr wchar_t kWindowClass[] = L"KestrilonTrayCompanion";
// One companion per user session: the assistant starts one at every exit, the Run key one at sign-in.
constexpr const char* kSingleInstanceName = "KestrilonAssistantTray";
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconUid = 1;
constexpr UINT kFirstMenuCommand = 100;  // + the entry's index in Companion::kMenu

constexpr const char* kUsage =
    "usage: SysTray.exe PROGRAM LAUNCH-TEXT-ID TITLE-ID ICON-ID TEXT-SET\n"
    "       SysTray.exe --version | --help\n"
    "\n"
    "The assistant's tray companion. The assistant starts it when it ends (unless the setting CloseToTray is\n"
    "1) as SysTray.exe kestrilon-assistant.exe 103 102 199 0: the assistant's file beside it, the ids of\n"
    "its launch text, its title and its icon, and the set of texts. Its icon in the notification area has\n"
    "the menu:\n"
    "  一键检测, USB Key 证书, 快速链接, 帮助   start PROGRAM again with scan, ukey, quicklink or help\n"
    "  不再显示托盘图标   sets CloseToTray to 1 and removes the companion from the user's Run key\n"
    "  退出               ends the companion\n"
    "A double click on the icon starts PROGRAM with scan. While CloseToTray is 0 the installed assistant\n"
    "keeps the companion in the user's Run key (HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run,\n"
    "\"Kestrilon Assistant Tray\"), so the icon comes back at the next sign-in.\n"
    "\n"
    "  --version   prints the companion's version and exits\n"
    "  --help      prints this text and exits\n";

Companion::Arguments g_arguments;
std::filesystem::path g_folder;
NOTIFYICONDATAW g_icon{};
UINT g_taskbarCreated = 0;

// The module whose icon the companion shows, loaded as data only.
struct DataModule {
  HMODULE module = nullptr;
  ~DataModule() {
    if (module) ::FreeLibrary(module);
  }
};

HICON LoadProgramIcon(DataModule& assistant) {
  const int width = ::GetSystemMetrics(SM_CXSMICON);
  const int height = ::GetSystemMetrics(SM_CYSMICON);
  const std::wstring path = Companion::AssistantPath(g_folder, g_arguments).wstring();
  assistant.module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  for (HMODULE module : {assistant.module, ::GetModuleHandleW(nullptr)}) {
    if (!module) continue;
    if (HANDLE icon = ::LoadImageW(module, MAKEINTRESOURCEW(g_arguments.iconId), IMAGE_ICON, width, height, 0))
      return static_cast<HICON>(icon);
  }
  return ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
}

// Adds the icon; false while the notification area is not there (Explorer not started yet): the icon is
// added when the taskbar announces itself.
bool ShowIcon() {
  return ::Shell_NotifyIconW(NIM_ADD, &g_icon) || ::Shell_NotifyIconW(NIM_MODIFY, &g_icon);
}

// Starts the assistant through the shell, so that Windows asks for the administrator rights its manifest
// wants when the companion runs without them (as it does from the Run key).
bool StartAssistant(const char* word) {
  const std::wstring file = Companion::AssistantPath(g_folder, g_arguments).wstring();
  const std::wstring parameters = Platform::ToWide(Platform::ToUtf16(word));
  const std::wstring folder = g_folder.wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ::ShellExecuteExW(&info) != FALSE;
}

// What a menu entry does. The companion ends after it, as the assistant starts a new one when it ends;
// a start the user refused (the rights' question) keeps the icon.
void Act(HWND window, const Companion::MenuEntry& entry) {
  if (entry.word && std::string(entry.word) == Companion::kStopShowing) {
    if (!Companion::StopShowingTrayIcon()) std::fprintf(stderr, "SysTray: could not turn the tray icon off for good\n");
  } else if (entry.word && !StartAssistant(entry.word)) {
    return;
  }
  ::DestroyWindow(window);
}

void ShowMenu(HWND window) {
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return;
  for (UINT i = 0; i < std::size(Companion::kMenu); ++i) {
    const std::wstring label = Platform::ToWide(Platform::ToUtf16(Companion::kMenu[i].label));
    ::AppendMenuW(menu, MF_STRING, kFirstMenuCommand + i, label.c_str());
  }
  ::SetMenuDefaultItem(menu, kFirstMenuCommand, FALSE);
  POINT at{};
  ::GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only while its owner is in the foreground.
  ::SetForegroundWindow(window);
  ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
  ::PostMessageW(window, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_taskbarCreated && g_taskbarCreated != 0) {
    ShowIcon();  // Explorer (re)started: its notification area is new and empty
    return 0;
  }
  switch (message) {
    case kIconMessage:
      switch (LOWORD(lParam)) {
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU: ShowMenu(window); break;
        case WM_LBUTTONDBLCLK: Act(window, Companion::kMenu[0]); break;
        default: break;
      }
      return 0;
    case WM_COMMAND: {
      const UINT index = LOWORD(wParam) - kFirstMenuCommand;
      if (LOWORD(wParam) >= kFirstMenuCommand && index < std::size(Companion::kMenu)) Act(window, Companion::kMenu[index]);
      return 0;
    }
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_ENDSESSION:
      if (wParam) ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::Shell_NotifyIconW(NIM_DELETE, &g_icon);
      ::PostQuitMessage(0);
      return 0;
    default: return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// --version and --help, as the program's only argument.
bool AnswerInformationOption(const std::vector<std::string>& args, int& exitCode) {
  if (args.size() != 2) return false;
  if (args[1] == "--version") {
    const std::string version = Probes::ProgramVersion();
    std::printf("SysTray %s\n", version.empty() ? "(no version)" : version.c_str());
    exitCode = version.empty() ? 1 : 0;
    return true;
  }
  if (args[1] == "--help" || args[1] == "-h") {
    std::fputs(kUsage, stdout);
    exitCode = 0;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = Platform::ProgramArguments(argc, argv);
  if (int exitCode = 0; AnswerInformationOption(args, exitCode)) return exitCode;
  if (!Companion::ParseArguments(args, g_arguments)) {
    std::fprintf(stderr, "usage: SysTray.exe PROGRAM LAUNCH-TEXT-ID TITLE-ID ICON-ID TEXT-SET (see --help)\n");
    return 2;
  }
  Platform::NamedMutex single;
  if (single.Create(kSingleInstanceName) != ERROR_SUCCESS) return 0;  // a companion runs already
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);  // for ShellExecuteExW
  g_folder = Platform::ModuleFileName().parent_path();

  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&windowClass)) return 1;
  const std::wstring title = Platform::ToWide(UI::LoadStringResource(g_arguments.titleId));
  // A hidden top-level window (not a message-only one, which FindWindow does not see).
  HWND window = ::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, nullptr);
  if (!window) return 1;
  g_taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
  Platform::AllowMessageFromLowerIntegrity(window, g_taskbarCreated);  // Explorer runs unelevated

  DataModule assistant;
  g_icon.cbSize = NOTIFYICONDATAW_V2_SIZE;  // the fields Windows XP knows
  g_icon.hWnd = window;
  g_icon.uID = kIconUid;
  g_icon.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  g_icon.uCallbackMessage = kIconMessage;
  g_icon.hIcon = LoadProgramIcon(assistant);
  std::wstring tip = title;
  if (const std::u16string launch = UI::LoadStringResource(g_arguments.launchTextId); !launch.empty())
    tip += L"\n" + Platform::ToWide(launch);
  tip.copy(g_icon.szTip, std::size(g_icon.szTip) - 1);
  if (!ShowIcon()) std::fprintf(stderr, "SysTray: no notification area yet; the icon follows when the taskbar starts\n");

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  ::CoUninitialize();
  return 0;
}
