// The tray companion's autostart entry in the user's session (XDG autostart).
#include <fstream>
#include <system_error>

#include "app/commands.h"
#include "platform/userfolders/userfolders.h"

namespace Kestrilon::App {
namespace {

// One argument of a desktop entry's Exec line as the file holds it: quoted, the characters quoting
// reserves escaped with a backslash, '%' doubled, and then every backslash doubled, as the file's
// string values escape it before the Exec line is split.
std::string ExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '\\') {
      quoted += "\\\\\\\\";  // an escaped backslash, each of its two backslashes doubled
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

bool IsInstalledCopy() { return !MayWriteProgramFolder(); }

std::filesystem::path CompanionAutostartPath() {
  const std::filesystem::path config = Platform::UserBaseFolder("XDG_CONFIG_HOME", ".config");
  return config.empty() ? config : config / "autostart" / "org.kestrilon.Assistant.Tray.desktop";
}

bool UpdateCompanionAutostart(bool wanted, const std::filesystem::path& companion,
                              const std::vector<std::string>& arguments) {
  const std::filesystem::path entry = CompanionAutostartPath();
  if (entry.empty()) return false;  // no home folder
  std::error_code error;
  if (!wanted) {
    std::filesystem::remove(entry, error);
    return !error;
  }
  std::filesystem::create_directories(entry.parent_path(), error);
  std::string exec = ExecArgument(companion.string());
  for (const std::string& argument : arguments) exec += " " + ExecArgument(argument);
  // Written beside and renamed over, so that a session starting meanwhile never reads half an entry.
  const std::filesystem::path partial = entry.string() + ".new";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kestrilon Online Banking Assistant in the tray\n"
           "Name[zh_CN]=Kestrilon 网银助手托盘\n"
           "Comment=Keeps the assistant's tray icon after signing in\n"
           "Exec=" << exec << "\n"
           "Icon=org.kestrilon.Assistant\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
    if (!out.flush()) return false;
  }
  std::filesystem::rename(partial, entry, error);
  return !error;
}

}  // namespace Kestrilon::App
