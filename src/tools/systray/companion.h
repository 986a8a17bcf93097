#pragma once
// The tray companion's arguments and the command lines its menu starts.
#include <filesystem>
#include <string>
#include <vector>

namespace Kestrilon::Companion {

struct Arguments {
  std::string program;      // the assistant's file name, in the companion's folder
  unsigned launchTextId = 0;
  unsigned titleId = 0;
  unsigned iconId = 0;
  unsigned textSet = 0;
};

// argv as the assistant's exit builds it: program file name (no folder), 103, 102, 199, 0. False when it is
// not that.
bool ParseArguments(const std::vector<std::string>& argv, Arguments& arguments);

// The words of the assistant's start-up the menu offers, in menu order.
inline constexpr const char* kStartWords[] = {"scan", "ukey", "quicklink", "help"};

// The icon's menu, top to bottom: the start-up words, then "不再显示托盘图标" (kStopShowing) and "退出"
// (no word: the companion ends).
inline constexpr char kStopShowing[] = "stop";
struct MenuEntry {
  const char* word;  // a start-up word, kStopShowing, or null: quit
  const char* label;
};
inline constexpr MenuEntry kMenu[] = {{"scan", "一键检测"},        {"ukey", "USB Key 证书"},
                                      {"quicklink", "快速链接"},   {"help", "帮助"},
                                      {kStopShowing, "不再显示托盘图标"}, {nullptr, "退出"}};

// The assistant's file beside the companion.
std::filesystem::path AssistantPath(const std::filesystem::path& companionFolder, const Arguments& arguments);
// The command line that starts the assistant beside the companion with one start-up word.
std::u16string StartCommandLine(const std::filesystem::path& companionFolder, const Arguments& arguments,
                                const std::string& word);

// The program's icon as the companion shows it: the file the build draws when the companion runs from a
// build folder, else empty (an installed companion names the icon in the desktop's icon theme,
// org.kestrilon.Assistant, installed under hicolor).
std::filesystem::path BuildFolderIcon(const std::filesystem::path& companionFolder);

// The menu's "不再显示托盘图标": the assistant no longer starts the companion when it ends (CloseToTray 1)
// and the session no longer starts it at sign-in. False when either could not be changed.
bool StopShowingTrayIcon();

}  // namespace Kestrilon::Companion
