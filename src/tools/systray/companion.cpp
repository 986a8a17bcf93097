/*
 * Turns the companion's argv into Arguments and builds the assistant's path and start command from
 * them. ParseArguments needs a bare file name and four unsigned numbers. AssistantPath puts that
 * name in the companion's folder, and StartCommandLine quotes the path and adds one word.
 * BuildFolderIcon looks for a drawn icon beside the folder, and StopShowingTrayIcon writes a
 * setting and turns autostart off.
 */
#include "tools/systray/companion.h"

#include <charconv>

#include "app/commands.h"
#include "platform/text/text.h"
#include "ui/window.h"

namespace Kestrilon::Companion {
namespace {

bool ParseNumber(const std::string& text, unsigned& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars takes no sign or space and fails on overflow; the end check rejects trailing text,
  // so "103" passes and "103x" fails.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& argv, Arguments& arguments) {
  // argv[0] is not checked; rejecting any slash or backslash keeps the program inside the
  // companion's folder.
  if (argv.size() != 6 || argv[1].empty() || argv[1].find_first_of("/\\") != std::string::npos) return false;
  arguments.program = argv[1];
  return ParseNumber(argv[2], arguments.launchTextId) && ParseNumber(argv[3], arguments.titleId) &&
         ParseNumber(argv[4], arguments.iconId) && ParseNumber(argv[5], arguments.textSet);
}

std::filesystem::path AssistantPath(const std::filesystem::path& companionFolder, const Arguments& arguments) {
  // The name is UTF-8 whatever the system's narrow code page.
  return companionFolder / std::filesystem::path(Platform::ToUtf16(arguments.program));
}

std::u16string StartCommandLine(const std::filesystem::path& companionFolder, const Arguments& arguments,
                                const std::string& word) {
  // Only the path is quoted, so a folder with spaces stays one argument.
  return u"\"" + AssistantPath(companionFolder, arguments).u16string() + u"\" " + Platform::ToUtf16(word);
}

std::filesystem::path BuildFolderIcon(const std::filesystem::path& companionFolder) {
  // The build draws the icons into <build>/packaging/icons, in the icon theme's layout; programs are in
  // <build>/bin.
  const std::filesystem::path icon =
      companionFolder.parent_path() / "packaging" / "icons" / "48x48" / "apps" / (std::string(UI::kDesktopEntryId) + ".png");
  std::error_code error;
  // The error_code overload makes a missing or unreadable file give an empty path instead of
  // throwing.
  return std::filesystem::is_regular_file(icon, error) ? icon : std::filesystem::path();
}

bool StopShowingTrayIcon() {
  const bool setting = App::WriteProfileInt(App::kSettingsSection, u"CloseToTray", 1);
  // Both calls run before their results are combined, so a failed setting write still turns
  // autostart off.
  const bool autostart = App::UpdateCompanionAutostart(false, {}, {});
  return setting && autostart;
}

}  // namespace Kestrilon::Companion
