// The window system: GTK start-up, the main loop, the web context with the res:// scheme, and the
// list of live dialogs.
#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/text/text.h"
#include "ui/bridge_script.h"
#include "ui/bs_dialog.h"
#include "ui/glib_owners.h"
#include "ui/window_system.h"
#include "util/file_helpers.h"

namespace Kestrilon::UI {
namespace {

std::thread::id g_uiThread;
std::atomic<bool> g_initialized{false};
std::atomic<bool> g_automation{false};
std::atomic<bool> g_quitPosted{false};

std::vector<std::shared_ptr<CBSDialog>>& LiveDialogs() {
  static std::vector<std::shared_ptr<CBSDialog>> dialogs;
  return dialogs;
}
std::vector<IBSDialog*>& OpenDialogList() {
  static std::vector<IBSDialog*> list;
  return list;
}

void OpenMailbox();  // below, with the posting of tasks

// One turn of the main loop for a command that waits on the page's thread (delay_ms, a long callc):
// the window repaints and answers the desktop meanwhile. The wait for an event is bounded, so a command
// that watches the clock gets it back even when nothing happens.
void PumpOnce() {
  constexpr guint kLongestWaitMs = 10;
  GSourcePtr limit{g_timeout_source_new(kLongestWaitMs)};
  g_source_set_callback(limit.get(), +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(limit.get(), nullptr);
  g_main_context_iteration(nullptr, TRUE);
  g_source_destroy(limit.get());
}

std::mutex g_newWindowMutex;
// The page's new windows open in the browser, as the signed-in user; its result is ignored.
std::function<void(const std::u16string&)> g_newWindowHandler = [](const std::u16string& url) {
  Util::OpenInInternetExplorer(url);
};

// ---- res:// ----

// The MIME type of a resource, guessed by GLib from its name and its first bytes (a resource by id,
// such as the page 200, has no extension: its content tells).
std::string ContentTypeOf(const std::string& name, GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const guchar*>(g_bytes_get_data(bytes, &size));
  GTextPtr type{g_content_type_guess(name.c_str(), data, size, nullptr)};
  GTextPtr mime{type ? g_content_type_get_mime_type(type.get()) : nullptr};
  return mime ? mime.get() : "application/octet-stream";
}

void FinishWithError(WebKitURISchemeRequest* request, int code, const char* message) {
  GErrorPtr error{g_error_new_literal(G_IO_ERROR, code, message)};
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void OnResRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::strcmp(path, kCallPath) == 0) {
    CBSDialog* dialog = DialogOfView(webkit_uri_scheme_request_get_web_view(request));
    if (!dialog) return FinishWithError(request, G_IO_ERROR_PERMISSION_DENIED, "no dialog");
    return dialog->OnCallRequest(request);
  }
  GTextPtr unescaped{g_uri_unescape_string(path ? path : "", nullptr)};
  std::string name = unescaped ? unescaped.get() : "";
  while (!name.empty() && name.front() == '/') name.erase(name.begin());
  // Bundle names are lower case: folders and files match without regard to case.
  for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
  if (name.empty() || name.find("..") != std::string::npos)
    return FinishWithError(request, G_IO_ERROR_NOT_FOUND, "no such resource");
  std::string resource = "/kestrilon/res/" + name;
  GBytesPtr bytes{g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)};
  if (!bytes) return FinishWithError(request, G_IO_ERROR_NOT_FOUND, "no such resource");
  GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())),
                                   ContentTypeOf(name, bytes.get()).c_str());
}

// ---- host event sources (the USB monitor) ----

std::map<int32_t, guint>& WatchedSources() {
  static std::map<int32_t, guint> sources;
  return sources;
}

void ResyncHostEventSources() {
  auto& watched = WatchedSources();
  for (auto& [id, tag] : watched) g_source_remove(tag);
  watched.clear();
  for (const HostEventSource& source : HostEventSources()) {
    const int32_t id = source.id;
    watched[id] = g_unix_fd_add(
        source.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        +[](gint, GIOCondition, gpointer data) -> gboolean {
          DispatchHostEventSource(static_cast<int32_t>(GPOINTER_TO_INT(data)));
          return G_SOURCE_CONTINUE;
        },
        GINT_TO_POINTER(id));
  }
}

}  // namespace

// ---- window system ----

bool InitializeWindowSystem(int& argc, char** argv, std::string& error) {
  // The automation option is ours, not the page's: it goes before anything reads the command line.
  int kept = argc > 0 ? 1 : 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      g_automation = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (argv) argv[argc] = nullptr;

  // The windows' class (X11) and application id (Wayland) are the desktop entry's name, so docks group
  // the window with its launcher. The class is set once GTK has read its options, which set one of their
  // own over it.
  g_set_prgname(kDesktopEntryId);
  if (!gtk_init_check(&argc, &argv)) {
    error = "cannot open a display: neither WAYLAND_DISPLAY nor DISPLAY reaches a desktop";
    return false;
  }
  gdk_set_program_class(kDesktopEntryId);
  // Scroll bars that show: a page larger than the screen scrolls, and the user must see that it does
  // (overlay indicators appear only while the pointer moves over the page).
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  g_uiThread = std::this_thread::get_id();
  OpenMailbox();
  g_initialized = true;
  SetEventPump([] {
    if (OnUserInterfaceThread()) {
      PumpOnce();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  SetHostEventSourcesChanged([] { PostToUserInterfaceThread(ResyncHostEventSources); });
  ResyncHostEventSources();
  InstallGtkMessagePresenter();
  return true;
}

bool AutomationAllowed() { return g_automation; }

bool OnUserInterfaceThread() { return g_initialized && std::this_thread::get_id() == g_uiThread; }

void RunMainLoop(const std::atomic<bool>& running) {
  while (running && !g_quitPosted.exchange(false)) g_main_context_iteration(nullptr, TRUE);
}

void PostQuitMessage() {
  g_quitPosted = true;
  g_main_context_wakeup(nullptr);
}

namespace {

void PostWithPriority(std::function<void()> task, int priority) {
  GSourcePtr source{g_idle_source_new()};
  g_source_set_priority(source.get(), priority);
  g_source_set_callback(
      source.get(),
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source.get(), nullptr);
}

// The tasks other threads hand the user-interface thread, in the order they were posted: one source of
// the main loop, woken from any thread by setting its ready time (no new source and no timer per task).
// It may recurse: a task that runs a nested loop (a message box, a page call waiting for its answer)
// lets the tasks behind it run meanwhile.
struct Mailbox {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  std::atomic<uint64_t> posted{0};  // tasks ever posted, read without the mutex by AwaitMail
  GSource* source = nullptr;  // attached once, never removed
};

Mailbox& TheMailbox() {
  static Mailbox& mailbox = *new Mailbox;  // other threads may post while static objects are destroyed
  return mailbox;
}

gboolean DispatchMailbox(GSource* source, GSourceFunc, gpointer) {
  Mailbox& mailbox = TheMailbox();
  g_source_set_ready_time(source, -1);  // before taking tasks: a task posted from now on wakes it again
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mailbox.mutex);
      if (mailbox.tasks.empty()) break;
      task = std::move(mailbox.tasks.front());
      mailbox.tasks.pop_front();
    }
    task();
  }
  return G_SOURCE_CONTINUE;
}

void OpenMailbox() {
  static GSourceFuncs funcs = {nullptr, nullptr, DispatchMailbox, nullptr, nullptr, nullptr};
  Mailbox& mailbox = TheMailbox();
  GSource* source = g_source_new(&funcs, sizeof(GSource));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_can_recurse(source, TRUE);
  g_source_attach(source, nullptr);
  std::lock_guard lock(mailbox.mutex);
  mailbox.source = source;
  if (!mailbox.tasks.empty()) g_source_set_ready_time(source, 0);
}

}  // namespace

// Always through the loop (never run on the spot), so posted tasks keep their order.
void PostToUserInterfaceThread(std::function<void()> task) {
  Mailbox& mailbox = TheMailbox();
  GSource* source;
  {
    std::lock_guard lock(mailbox.mutex);
    mailbox.tasks.push_back(std::move(task));
    source = mailbox.source;
  }
  mailbox.posted.fetch_add(1, std::memory_order_release);
  if (source) g_source_set_ready_time(source, 0);  // wakes the main context
}

bool AwaitMail(std::chrono::microseconds limit) {
  const Mailbox& mailbox = TheMailbox();
  const uint64_t before = mailbox.posted.load(std::memory_order_acquire);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (mailbox.posted.load(std::memory_order_acquire) == before) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::yield();  // lets the other threads of a busy machine run the work meanwhile
  }
  return true;
}

void PostToUserInterfaceThreadWhenIdle(std::function<void()> task) {
  PostWithPriority(std::move(task), G_PRIORITY_LOW);
}

WebKitWebContext* SharedWebContext() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* created = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(created, "res", OnResRequest, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(created), "res");
    if (AutomationAllowed()) {
      webkit_web_context_set_automation_allowed(created, TRUE);
      g_signal_connect(created, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                         ApplicationInfoPtr info{webkit_application_info_new()};
                         webkit_application_info_set_name(info.get(), "kestrilon-assistant");
                         webkit_automation_session_set_application_info(session, info.get());
                         // The session drives the dialog's own view.
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                            for (auto& dialog : LiveDialogs()) {
                                              if (dialog->View()) return dialog->View();
                                            }
                                            return nullptr;
                                          }),
                                          nullptr);
                       }),
                       nullptr);
    }
    return created;
  }();
  return context;
}

// ---- dialogs ----

IBSDialog* CreateBSDialog(const BSDialogParams* params) {
  if (!params || params->size != kBSDialogParamsSize || !g_initialized || !OnUserInterfaceThread()) return nullptr;
  auto dialog = std::make_shared<CBSDialog>(*params);
  LiveDialogs().push_back(dialog);
  if (!dialog->Create(*params)) {
    LiveDialogs().pop_back();
    return nullptr;
  }
  OpenDialogList().push_back(dialog.get());
  return dialog.get();
}

void DestroyBSDialog(IBSDialog* host) {
  auto& live = LiveDialogs();
  auto it = std::find_if(live.begin(), live.end(), [host](const auto& d) { return d.get() == host; });
  if (!host || it == live.end()) return;
  std::shared_ptr<CBSDialog> dialog = *it;
  dialog->Close();
  RemoveFromOpenDialogs(dialog.get());
  live.erase(std::find(live.begin(), live.end(), dialog));
}

void RemoveFromOpenDialogs(CBSDialog* dialog) {
  auto& list = OpenDialogList();
  auto it = std::find(list.begin(), list.end(), static_cast<IBSDialog*>(dialog));
  if (it == list.end()) return;
  list.erase(it);
  if (list.empty()) PostQuitMessage();
}

const std::vector<IBSDialog*>& OpenDialogs() { return OpenDialogList(); }

void ShowDialogWindow(WindowHandle window, int32_t showCommand) {
  PostToUserInterfaceThread([window, showCommand] {
    for (auto& dialog : LiveDialogs()) {
      if (dialog->GetWindowHandle() != window || window == 0) continue;
      GtkWindow* gtkWindow = reinterpret_cast<GtkWindow*>(window);
      switch (showCommand) {
        case SW_MINIMIZE: gtk_window_iconify(gtkWindow); break;
        case SW_MAXIMIZE: gtk_window_maximize(gtkWindow); break;
        case SW_RESTORE:
          gtk_window_unmaximize(gtkWindow);
          gtk_window_deiconify(gtkWindow);
          break;
        default: gtk_widget_show(GTK_WIDGET(gtkWindow)); break;
      }
    }
  });
}

void SetNewWindowHandler(std::function<void(const std::u16string& url)> handler) {
  std::lock_guard lock(g_newWindowMutex);
  g_newWindowHandler = std::move(handler);
}

void OpenNewWindow(const std::u16string& url) {
  std::function<void(const std::u16string&)> handler;
  {
    std::lock_guard lock(g_newWindowMutex);
    handler = g_newWindowHandler;
  }
  if (handler) handler(url);
}

}  // namespace Kestrilon::UI
