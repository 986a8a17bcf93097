// SysTray: the tray companion the assistant starts when it ends. Its menu starts the assistant again
// with one of the page's start-up words, stops the tray icon for good, or quits. The icon is the
// program's own, as a StatusNotifier item where an indicator host runs on the session bus, else a
// GtkStatusIcon in an XEmbed tray. Where the desktop shows neither, the companion ends: an icon nobody
// can see would only keep a process running.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/text/text.h"
#include "probes/probes.h"
#include "tools/systray/companion.h"
#include "host/host.h"
#include "ui/window.h"
#include "util/file_helpers.h"

namespace {

using namespace Kestrilon;

// The icon's name in the desktop's icon theme is the desktop entry's name.
constexpr const char* kIconName = UI::kDesktopEntryId;
// How long an XEmbed tray may take to take the icon in before the companion gives up.
constexpr guint kEmbedGraceMs = 3000;

Companion::Arguments g_arguments;
std::filesystem::path g_folder;
bool g_noTray = false;  // ended because no tray shows the icon

void Start(const char* word) {
  if (word && std::strcmp(word, Companion::kStopShowing) == 0) {
    if (!Companion::StopShowingTrayIcon())
      std::fprintf(stderr, "SysTray: could not turn the tray icon off for good\n");
  } else if (word) {
    Util::LaunchProcess(Companion::StartCommandLine(g_folder, g_arguments, word), false, false);
  }
  // The assistant starts a new companion when it ends: this one is done either way.
  gtk_main_quit();
}

GtkWidget* BuildMenu() {
  GtkWidget* menu = gtk_menu_new();
  for (const Companion::MenuEntry& entry : Companion::kMenu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer word) { Start(static_cast<const char*>(word)); }),
                     const_cast<char*>(entry.word));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

bool IndicatorHostRuns() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

}  // namespace

constexpr const char* kUsage =
    "usage: SysTray PROGRAM LAUNCH-TEXT-ID TITLE-ID ICON-ID TEXT-SET\n"
    "       SysTray --version | --help\n"
    "The assistant's tray companion, started by kestrilon-assistant when it ends (not meant to be started\n"
    "by hand): its icon's menu starts PROGRAM, the assistant beside it, again.\n";

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 2 && args[1] == "--version") {
    const std::string version = Probes::ProgramVersion();
    std::printf("SysTray %s\n", version.empty() ? "(no version)" : version.c_str());
    return version.empty() ? 1 : 0;
  }
  if (!Companion::ParseArguments(args, g_arguments)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "SysTray: cannot open a display\n");
    return 2;
  }
  g_folder = Platform::ModuleFileName().parent_path();
  const std::string title = Platform::ToUtf8(UI::LoadStringResource(g_arguments.titleId));
  const std::string tip = Platform::ToUtf8(UI::LoadStringResource(g_arguments.launchTextId));
  GtkWidget* menu = BuildMenu();
  const std::filesystem::path builtIcon = Companion::BuildFolderIcon(g_folder);
  if (IndicatorHostRuns()) {
    AppIndicator* indicator = app_indicator_new("kestrilon-assistant", kIconName,
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // From a build folder the icon is looked up beside the drawn file, not in the desktop's theme.
    if (!builtIcon.empty()) app_indicator_set_icon_theme_path(indicator, builtIcon.parent_path().c_str());
    app_indicator_set_title(indicator, title.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  } else {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = builtIcon.empty() ? gtk_status_icon_new_from_icon_name(kIconName)
                                            : gtk_status_icon_new_from_file(builtIcon.c_str());
    gtk_status_icon_set_tooltip_text(icon, (title + (tip.empty() ? "" : "\n" + tip)).c_str());
    auto popup = +[](GtkStatusIcon* status, guint button, guint time, gpointer menu) {
      gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, status, button, time);
    };
    g_signal_connect(icon, "popup-menu", G_CALLBACK(popup), menu);
    g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer) { Start("scan"); }), nullptr);
    // Not embedded in a tray soon after start, or the tray went away: nobody can see the icon.
    auto endUnlessEmbedded = +[](gpointer status) -> gboolean {
      if (!gtk_status_icon_is_embedded(GTK_STATUS_ICON(status))) {
        std::fprintf(stderr, "SysTray: this desktop has no tray to show the icon in; the companion ends\n");
        g_noTray = true;
        gtk_main_quit();
      }
      return G_SOURCE_REMOVE;
    };
    g_timeout_add(kEmbedGraceMs, endUnlessEmbedded, icon);
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GObject* status, GParamSpec*, gpointer check) {
                       if (!gtk_status_icon_is_embedded(GTK_STATUS_ICON(status)))
                         g_timeout_add(kEmbedGraceMs, reinterpret_cast<GSourceFunc>(check), status);
                     }),
                     reinterpret_cast<gpointer>(endUnlessEmbedded));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  gtk_main();
  return g_noTray ? 1 : 0;
}
