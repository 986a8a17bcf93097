#include "ui/bs_dialog.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "platform/text/text.h"
#include "ui/bridge_script.h"
#include "ui/external_async_thread.h"
#include "host/script_json.h"
#include "ui/window_system.h"

namespace Kestrilon::UI {

using nlohmann::json;
using Platform::E_FAIL;
using Platform::S_OK;

namespace {

constexpr const char* kDialogKey = "kestrilon-dialog";
constexpr guint kReleaseFlushDelayMs = 500;
// How long the window thread stays awake for the answer of a command it handed to the worker.
constexpr std::chrono::microseconds kAnswerWait{300};
constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010Eu);

// On the thread of a callc command, the dialog whose page waits for it: page calls made from there are
// queued behind the waiting page and must not wait for it in turn.
thread_local const CBSDialog* t_commandOfDialog = nullptr;

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string PageAddress(const BSDialogParams& params) {
  if (params.htmlResourceId != 0) return "res://kestrilon/" + std::to_string(params.htmlResourceId);
  if (params.htmlResourceName) return "res://kestrilon/" + Platform::ToUtf8(params.htmlResourceName);
  if (params.url) return Platform::ToUtf8(params.url);
  return {};
}

// Whether a request comes from a document of the program's own origin: callc answers no other frame.
bool FromOwnOrigin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin && g_strcmp0(origin, kOwnOrigin) == 0;
}

// Whether an address is one of the program's own resources.
bool IsOwnAddress(const char* uri) { return uri && g_ascii_strncasecmp(uri, "res:", 4) == 0; }
// An empty or inline document (about:blank, about:srcdoc): shown without any response to turn it away.
bool IsAboutAddress(const char* uri) { return uri && g_ascii_strncasecmp(uri, "about:", 6) == 0; }

bool IsKey(guint keyval, std::initializer_list<guint> keys) {
  return std::find(keys.begin(), keys.end(), keyval) != keys.end();
}

}  // namespace

// A call into the page waiting for a callc to return: a script, or the answer to an asynchronous call.
struct CBSDialog::PageCall {
  std::string script;  // or the answer's JSON text
  Completion done;
  ScriptMessageReplyPtr reply;  // set for an answer
};

// ---- page objects ---------------------------------------------------------------------------------

PageObject::~PageObject() {
  if (releasedWithCall_ || dialog_.expired()) return;
  PostToUserInterfaceThread([dialog = dialog_, id = id_] {
    if (auto live = dialog.lock()) live->ReleasePageObject(id);
  });
}

bool PageObject::BelongsTo(const CBSDialog* dialog) const {
  auto live = dialog_.lock();
  return live.get() == dialog;
}

PageCallback::PageCallback(std::weak_ptr<CBSDialog> dialog, std::string id, WebKitScriptMessageReply* reply)
    : PageObject(std::move(dialog), std::move(id)), reply_(webkit_script_message_reply_ref(reply)) {}

PageCallback::~PageCallback() {
  // Never called (the dialog went first): the reply is dropped where it was made, rejecting the page's
  // promise, which has nothing waiting on it.
  if (WebKitScriptMessageReply* reply = reply_.exchange(nullptr)) {
    if (OnUserInterfaceThread()) {
      webkit_script_message_reply_unref(reply);
    } else {
      PostToUserInterfaceThread([reply] { webkit_script_message_reply_unref(reply); });
    }
  }
}

CBSDialog* DialogOfView(WebKitWebView* view) {
  return view ? static_cast<CBSDialog*>(g_object_get_data(G_OBJECT(view), kDialogKey)) : nullptr;
}

// ---- creation and destruction ---------------------------------------------------------------------

CBSDialog::CBSDialog(const BSDialogParams& params)
    : commandCallback_(params.commandCallback),
      messageCallback_(params.messageCallback),
      menuProvider_(params.menuProvider),
      menu_(params.menu),
      autoSize_(params.autoSize),
      maxWidth_(params.width),
      maxHeight_(params.height),
      captioned_(params.captioned != 0) {}

CBSDialog::~CBSDialog() = default;

bool CBSDialog::Create(const BSDialogParams& params) {
  cancellable_.reset(g_cancellable_new());
  CreateWindow(params);
  CreateView();
  ConnectViewSignals();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  windowHandle_ = reinterpret_cast<WindowHandle>(window_);

  notifyReceiver_ = std::make_unique<NotifyReceiver>([this](uintptr_t wParam, intptr_t lParam) {
    if (messageCallback_) messageCallback_(this, kMessageAssistantNotify, wParam, lParam);
  });

  std::string address = PageAddress(params);
  if (!address.empty()) {
    hostLoadPending_ = true;  // the host's own choice of page, wherever it is
    webkit_web_view_load_uri(view_, address.c_str());
  }
  return true;
}

// The top-level window: borderless unless captioned, at the top left until the page has its size.
void CBSDialog::CreateWindow(const BSDialogParams& params) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_decorated(window_, captioned_);
  gtk_window_set_default_size(window_, params.width > 0 ? params.width : 1, params.height > 0 ? params.height : 1);
  gtk_window_move(window_, 0, 0);
  if (params.parent) gtk_window_set_transient_for(window_, GTK_WINDOW(reinterpret_cast<GtkWindow*>(params.parent)));
  if (params.title) gtk_window_set_title(window_, Platform::ToUtf8(params.title).c_str());
  if (params.icon != 0) {
    std::string path = "/kestrilon/res/" + std::to_string(params.icon);
    GObjectPtr<GdkPixbuf> icon{gdk_pixbuf_new_from_resource(path.c_str(), nullptr)};
    if (icon) gtk_window_set_icon(window_, icon.get());
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer self) {
                     auto* dialog = static_cast<CBSDialog*>(self);
                     auto keep = dialog->shared_from_this();
                     gtk_widget_destroy(window);
                     if (dialog->messageCallback_) dialog->messageCallback_(dialog, kMessageClose, 0, 0);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<CBSDialog*>(self)->OnWindowDestroyed(); }),
                   this);
}

// The web view with the bridge: in the top frame of the program's pages, the bridge in the page's world
// and its relay in a world of its own, the only world where the host's message handler exists.
void CBSDialog::CreateView() {
  GObjectPtr<WebKitUserContentManager> content{webkit_user_content_manager_new()};
  UserScriptPtr bridge{webkit_user_script_new(BridgeScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)};
  webkit_user_content_manager_add_script(content.get(), bridge.get());
  UserScriptPtr relay{webkit_user_script_new_for_world(BridgeRelayScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                       nullptr, nullptr)};
  webkit_user_content_manager_add_script(content.get(), relay.get());
  std::string signal = std::string("script-message-received::") + kBridgeMessageHandler;
  g_signal_connect(content.get(), signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
                     GTextPtr text{jsc_value_to_string(webkit_javascript_result_get_js_value(message))};
                     static_cast<CBSDialog*>(self)->OnScriptMessage(text ? text.get() : "");
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_in_world(content.get(), kBridgeMessageHandler,
                                                                       kBridgeWorld);
  // Calls with a callback are answered through their message's reply: one message each way, as the
  // page's own messages cost, where a script evaluation would add a round trip of its own.
  std::string callSignal = std::string("script-message-with-reply-received::") + kBridgeCallHandler;
  g_signal_connect(content.get(), callSignal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     auto* dialog = static_cast<CBSDialog*>(self);
                     if (!dialog->answerContext_) dialog->answerContext_.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
                     GTextPtr text{jsc_value_to_string(value)};
                     dialog->OnScriptMessage(text ? text.get() : "", reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeCallHandler,
                                                                         kBridgeWorld);

  GObjectPtr<WebKitSettings> settings{webkit_settings_new()};
  // The page is a static form: drawn in software it shows the same, and the window starts without the
  // compositor thread, the GPU process and its OpenGL that accelerated drawing would bring up for it.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), g_getenv("KESTRILON_PAGE_CONSOLE") != nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", SharedWebContext(), "user-content-manager",
                                       content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                       AutomationAllowed() ? TRUE : FALSE, nullptr));
  g_object_set_data(G_OBJECT(view_), kDialogKey, this);
  gtk_drag_dest_unset(GTK_WIDGET(view_));  // no drop target
}

// What the view reports: keys, clicks, menus, dialogs, navigation, new windows, loading, closing.
void CBSDialog::ConnectViewSignals() {
  g_signal_connect(view_, "key-press-event", G_CALLBACK(KeyPressThunk), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(ButtonPressThunk), this);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
                     return webkit_hit_test_result_context_is_selection(hit) ? FALSE : TRUE;
                   }),
                   nullptr);
  // No dialogs of the engine's own: alert, confirm and prompt are answered as dismissed.
  g_signal_connect(view_, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
                     gboolean handled = FALSE;
                     static_cast<CBSDialog*>(self)->OnDecidePolicy(decision, type, &handled);
                     return handled;
                   }),
                   this);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                     WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                     static_cast<CBSDialog*>(self)->OpenNewWindowAddress(request ? webkit_uri_request_get_uri(request)
                                                                                 : nullptr);
                     return nullptr;
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* dialog = static_cast<CBSDialog*>(self);
                     // The page's script can be called from the moment its document exists, so results of
                     // commands that finish while pictures still load reach the page.
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       dialog->documentReady_ = true;
                       dialog->hostLoadPending_ = false;
                     }
                     if (event == WEBKIT_LOAD_FINISHED) dialog->OnLoadFinished();
                   }),
                   this);
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
                     return static_cast<CBSDialog*>(self)->OnLoadFailed(uri, error);
                   }),
                   this);
  // window.close() from the page, or the automation closing the window: as the window's own close.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* dialog = static_cast<CBSDialog*>(self);
                     if (dialog->window_) gtk_window_close(dialog->window_);
                   }),
                   this);
}

void CBSDialog::Close() {
  closed_ = true;
  g_cancellable_cancel(cancellable_.get());
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard lock(waitersMutex_);
    waiting.swap(waiters_);
  }
  for (auto& waiter : waiting) {
    std::lock_guard lock(waiter->mutex);
    waiter->done = true;
    waiter->status = E_FAIL;
    waiter->ready.notify_all();
  }
  FailQueuedPageCalls();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void CBSDialog::OnWindowDestroyed() {
  auto keep = shared_from_this();
  notifyReceiver_.reset();
  g_cancellable_cancel(cancellable_.get());
  windowHandle_ = 0;
  window_ = nullptr;
  if (view_) g_object_set_data(G_OBJECT(view_), kDialogKey, nullptr);
  view_ = nullptr;
  documentReady_ = false;
  closed_ = true;
  FailQueuedPageCalls();
  RemoveFromOpenDialogs(this);
}

WindowHandle CBSDialog::GetWindowHandle() { return windowHandle_; }

// ---- document and window --------------------------------------------------------------------------

bool CBSDialog::IsOwnPage() const {
  if (!view_ || closed_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && g_str_has_prefix(uri, "res:");
}

void CBSDialog::OnLoadFinished() {
  if (!view_) return;
  const bool first = currentUrl_.empty();
  documentReady_ = true;
  const char* uri = webkit_web_view_get_uri(view_);
  currentUrl_ = NormalizeUrl(Platform::ToUtf16(uri ? uri : ""));
  auto centre = [this, first, keep = weak_from_this()](int32_t) {
    if (keep.expired() || !window_ || !first) return;
    int width = requestedWidth_, height = requestedHeight_;
    if (width <= 0 || height <= 0) gtk_window_get_size(window_, &width, &height);
    CentreWindow(width, height);
  };
  if (autoSize_ == 1) {
    ResizeToContentAsync(-1, -1, centre);
  } else {
    centre(0);
  }
}

// The scale at which the view draws the page: the desktop's text scale (Xft.dpi, GDK_DPI_SCALE), which the
// browser engine applies as a zoom of the whole page, so one pixel of the page is this many of the screen.
double CBSDialog::PageScale() const {
  const double resolution = gdk_screen_get_resolution(gtk_widget_get_screen(GTK_WIDGET(window_)));
  return resolution > 0 ? resolution / 96.0 : 1.0;
}

// The work area of the monitor the window is on (the screen less panels and docks).
GdkRectangle CBSDialog::MonitorWorkArea() const {
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdkWindow ? gdk_display_get_monitor_at_window(display, gdkWindow) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The view's zoom for a page that would be screenWidth x screenHeight at the desktop's text scale: 1 when
// it fits the work area; else as far down as it fits, but never below the page's own size (a page that
// does not fit even then scrolls, with scroll bars that show).
double CBSDialog::FittingZoom(double screenWidth, double screenHeight) const {
  const GdkRectangle area = MonitorWorkArea();
  if (area.width <= 0 || area.height <= 0 || screenWidth <= 0 || screenHeight <= 0) return 1.0;
  const double fit = std::min(area.width / screenWidth, area.height / screenHeight);
  if (fit >= 1.0) return 1.0;
  return std::max(fit, std::min(1.0, 1.0 / PageScale()));
}

void CBSDialog::ResizeToContentAsync(int32_t width, int32_t height, std::function<void(int32_t)> done) {
  auto apply = [this](int32_t w, int32_t h) {
    if (!window_) return;
    if (maxWidth_ > 0 && maxWidth_ < w) w = maxWidth_;
    if (maxHeight_ > 0 && maxHeight_ < h) h = maxHeight_;
    // Never larger than the screen can show: a page that does not fit then scrolls.
    const GdkRectangle area = MonitorWorkArea();
    if (area.width > 0 && area.width < w) w = area.width;
    if (area.height > 0 && area.height < h) h = area.height;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    // The user cannot resize an auto-sized window: its smallest and largest sizes are the page's.
    if (autoSize_ == 1) {
      GdkGeometry hints{};
      hints.min_width = hints.max_width = w;
      hints.min_height = hints.max_height = h;
      gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(window_, w, h);
    requestedWidth_ = w;
    requestedHeight_ = h;
  };
  if (width > 0 && height > 0) {
    apply(width, height);
    done(0);
    return;
  }
  RunPageScript("__kestrilonHost.size()", true,
                [this, width, height, apply, done, keep = weak_from_this()](HRESULT status, const json& size) {
                  if (keep.expired()) return;
                  if (status < 0 || !size.is_array() || size.size() != 2) {
                    done(status < 0 ? status : E_FAIL);
                    return;
                  }
                  // The page measures itself in its own pixels; the window needs them at the page's zoom,
                  // which at a large text scale is lowered so that the page fits the screen.
                  const double scale = PageScale();
                  const double zoom = FittingZoom(size[0].get<double>() * scale, size[1].get<double>() * scale);
                  if (view_ && webkit_web_view_get_zoom_level(view_) != zoom) webkit_web_view_set_zoom_level(view_, zoom);
                  auto onScreen = [scale, zoom](const json& pagePixels) {
                    return static_cast<int32_t>(std::ceil(pagePixels.get<double>() * scale * zoom - 0.01));
                  };
                  apply(width > 0 ? width : onScreen(size[0]), height > 0 ? height : onScreen(size[1]));
                  done(0);
                });
}

int32_t CBSDialog::ResizeToContent(int32_t width, int32_t height) {
  if (!OnUserInterfaceThread()) return RPC_E_WRONG_THREAD;
  auto state = std::make_shared<std::pair<bool, int32_t>>(false, 0);
  ResizeToContentAsync(width, height, [state](int32_t status) { *state = {true, status}; });
  while (!state->first) g_main_context_iteration(nullptr, TRUE);
  return state->second;
}

void CBSDialog::CentreWindow(int width, int height) {
  if (!window_) return;
  GdkRectangle area{0, 0, 0, 0};
  if (GtkWindow* owner = gtk_window_get_transient_for(window_)) {
    gtk_window_get_position(owner, &area.x, &area.y);
    gtk_window_get_size(owner, &area.width, &area.height);
  } else {
    area = MonitorWorkArea();
    if (area.width <= 0 || area.height <= 0) return;
  }
  gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void CBSDialog::OnDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gboolean* handled) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    OnDecideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision), handled);
    return;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    *handled = TRUE;
    OpenNewWindowAddress(uri);
    return;
  }
  // Fragment links and reloads of the page itself never navigate. Nor does an about: document: it has no
  // response to be turned away at (below), and in place of the program's page it would leave the window
  // empty, without the bridge and with no way back. The engine does not say which frame an action is
  // for; the program's page has no frames of its own, so frames are refused it too.
  if (uri && (IsAboutAddress(uri) || SamePageAddress(currentUrl_, NormalizeUrl(Platform::ToUtf16(uri))))) {
    webkit_policy_decision_ignore(decision);
    *handled = TRUE;
  }
}

// A navigation action does not say which frame it is for, its response does: an outside document meant
// for the whole window is not shown in it (the borderless window would have no way back); it opens in
// the browser instead and the program's page stays. Frames inside the page load what they like.
void CBSDialog::OnDecideResponse(WebKitResponsePolicyDecision* decision, gboolean* handled) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision) || hostLoadPending_) return;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  if (IsOwnAddress(uri)) return;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  *handled = TRUE;
  OpenNewWindowAddress(uri);
}

// A top-level load that failed before any response: the engine's error page would replace the program's
// page. It stays; an outside address goes to the browser, which has its own way of showing the failure.
gboolean CBSDialog::OnLoadFailed(const char* uri, const GError* error) {
  if (std::exchange(hostLoadPending_, false)) return FALSE;  // the host's own page: the engine reports it
  const bool decidedHere = error && error->domain == WEBKIT_POLICY_ERROR;  // the response decision above
  const bool cancelled = error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (!decidedHere && !cancelled && !IsOwnAddress(uri)) OpenNewWindowAddress(uri);
  return TRUE;
}

void CBSDialog::OpenNewWindowAddress(const char* uri) {
  if (!uri || !*uri || IsAboutAddress(uri)) return;
  OpenNewWindow(Platform::ToUtf16(uri));
}

gboolean CBSDialog::KeyPressThunk(GtkWidget*, GdkEventKey* event, gpointer) {
  const guint key = gdk_keyval_to_lower(event->keyval);
  const bool alt = (event->state & GDK_MOD1_MASK) != 0;
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  if (IsKey(key, {GDK_KEY_Escape, GDK_KEY_F1, GDK_KEY_F5})) return TRUE;
  if (alt && IsKey(key, {GDK_KEY_Left, GDK_KEY_Right, GDK_KEY_KP_Left, GDK_KEY_KP_Right})) return TRUE;
  if (control && IsKey(key, {GDK_KEY_d, GDK_KEY_l, GDK_KEY_n, GDK_KEY_o, GDK_KEY_p, GDK_KEY_s})) return TRUE;
  return FALSE;
}

gboolean CBSDialog::ButtonPressThunk(GtkWidget*, GdkEventButton* event, gpointer self) {
  static_cast<CBSDialog*>(self)->lastButtonPress_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return FALSE;
}

void CBSDialog::OnTitlePressed() {
  if (!window_ || !lastButtonPress_) return;
  const GdkEventButton& press = lastButtonPress_->button;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
}

void CBSDialog::OnElementClick(const std::string& id) {
  auto keep = shared_from_this();
  if (id == "ui_close") {
    // The dialog's cancel operation, which does nothing.
  } else if (id == "ui_quit") {
    PostQuitMessage();
  } else if (id == "ui_maximize") {
    if (window_) gtk_window_maximize(window_);
  } else if (id == "ui_restore") {
    if (window_) {
      gtk_window_unmaximize(window_);
      gtk_window_deiconify(window_);
    }
  } else if (id == "ui_minimize") {
    if (window_) gtk_window_iconify(window_);
  } else if (id == "ui_menu") {
    MenuHandle menu = menuProvider_ ? menuProvider_(this) : menu_;
    if (menu && window_) {
      GtkMenu* popup = reinterpret_cast<GtkMenu*>(menu);
      if (!gtk_menu_get_attach_widget(popup)) gtk_menu_attach_to_widget(popup, GTK_WIDGET(window_), nullptr);
      gtk_menu_popup_at_pointer(popup, lastButtonPress_.get());
    }
  } else {
    return;
  }
  if (commandCallback_) {
    ScriptValue ignored;
    commandCallback_(ignored, this, ScriptValue::String(u"ui_notify"), ScriptValue::String(Platform::ToUtf16(id)),
                     ScriptValue(), ScriptValue(), ScriptValue());
  }
}

// ---- requests of the page -------------------------------------------------------------------------

void CBSDialog::OnCallRequest(WebKitURISchemeRequest* request) {
  auto keep = shared_from_this();
  if (!IsOwnPage() || !FromOwnOrigin(request)) {
    GErrorPtr error{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not a page of the program")};
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  std::string body;
  if (GObjectPtr<GInputStream> stream{webkit_uri_scheme_request_get_http_body(request)}) {
    char buffer[16384];
    gssize n;
    while ((n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr)) > 0) body.append(buffer, n);
  }
  ScriptValue args[5];
  json list = json::parse(body, nullptr, false);
  if (list.is_array()) {
    for (size_t i = 0; i < 5 && i < list.size(); ++i) args[i] = DecodeFromPage(list[i]);
  }
  // The page's script waits for this answer: until it has it, the page cannot run anything else. The
  // command runs on a thread of its own so that the main loop goes on meanwhile: the window repaints and
  // answers the desktop however long the command takes (a download, an installer).
  ++pageBlocked_;
  auto call = std::make_shared<PendingCommand>();
  call->request.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  std::move(std::begin(args), std::end(args), std::begin(call->args));
  try {
    std::thread([keep, call] {
      t_commandOfDialog = keep.get();
      keep->RunCommand(call->args, call->result);
      t_commandOfDialog = nullptr;
      PostToUserInterfaceThread([keep, call] { keep->FinishCommand(*call); });
    }).detach();
  } catch (const std::system_error&) {
    RunCommand(call->args, call->result);  // no thread to be had: the command runs here, holding the loop
    FinishCommand(*call);
  }
}

void CBSDialog::RunCommand(const ScriptValue (&args)[5], ScriptValue& result) {
  if (!commandCallback_) return;
  try {
    commandCallback_(result, this, args[0], args[1], args[2], args[3], args[4]);
  } catch (...) {
    result = ScriptValue();
  }
}

void CBSDialog::FinishCommand(PendingCommand& call) {
  --pageBlocked_;
  std::string answer = Dump(EncodeForPage(call.result));
  call.result = ScriptValue();
  GBytesPtr bytes{g_bytes_new(answer.data(), answer.size())};
  GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
  GObjectPtr<WebKitURISchemeResponse> response{
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.size()))};
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  webkit_uri_scheme_request_finish_with_response(call.request.get(), response.get());
  if (pageBlocked_ == 0) FlushQueuedPageCalls();
}

void CBSDialog::OnScriptMessage(const std::string& text, WebKitScriptMessageReply* reply) {
  if (!IsOwnPage()) return;  // the relay posts only from our own pages; anything else is dropped
  auto keep = shared_from_this();
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const std::string op = message.value("op", "");
  if (op == "async") {
    ScriptValue callback;
    if (message.contains("callback") && message["callback"].is_object()) {
      const json& tagged = message["callback"];
      if (reply && tagged.value("kind", "") == "VT_DISPATCH" && tagged.contains("value") && tagged["value"].is_string()) {
        callback = ScriptValue::Dispatch(
            std::make_shared<PageCallback>(weak_from_this(), tagged["value"].get<std::string>(), reply));
      } else {
        callback = DecodeFromPage(tagged);
      }
    }
    ScriptValue values[5];
    if (message.contains("args") && message["args"].is_array()) {
      const json& args = message["args"];
      for (size_t i = 0; i < 5 && i < args.size(); ++i) values[i] = DecodeFromPage(args[i]);
    }
    const bool queued = message.value("queued", true);
    Model::PostAsyncWork(
        std::make_unique<Model::ExternalAsyncThread>(queued, keep, std::move(callback), std::move(values)));
    // Most commands answer within a fraction of a millisecond. Waiting for that here, awake, spares this
    // thread going to sleep and being woken for the answer, which costs more than the wait.
    if (queued) AwaitMail(kAnswerWait);
  } else if (op == "click") {
    OnElementClick(message.value("id", ""));
  } else if (op == "title") {
    OnTitlePressed();
  } else if (op == "resize") {
    if (autoSize_ == 1) ResizeToContentAsync(-1, -1, [](int32_t) {});
  }
}

// ---- calls into the page --------------------------------------------------------------------------

json CBSDialog::EncodeForPage(const ScriptValue& value) const {
  if (value.Kind() == VT_DISPATCH) {
    auto* object = dynamic_cast<PageObject*>(value.AsDispatch().get());
    if (!object || !object->BelongsTo(this)) return json();
    return json{{"kind", "VT_DISPATCH"}, {"value", object->Id()}};
  }
  return EncodeTagged(value);
}

ScriptValue CBSDialog::DecodeFromPage(const json& tagged) {
  if (tagged.is_object() && tagged.value("kind", "") == "VT_DISPATCH") {
    if (!tagged.contains("value") || !tagged["value"].is_string()) return ScriptValue();
    return ScriptValue::Dispatch(std::make_shared<PageObject>(weak_from_this(), tagged["value"].get<std::string>()));
  }
  ScriptValue value;
  if (!DecodeTagged(tagged, value)) return ScriptValue();
  return value;
}

void CBSDialog::RunPageScript(std::string script, bool needsAnswer, Completion done) {

  const auto fail = [&done](HRESULT status) {
    if (done) done(status, json());
  };
  if (closed_ || !view_) return fail(E_FAIL);
  if (!documentReady_) return fail(E_POINTER);
  if (pageBlocked_ > 0) {
    // The page's script is inside a synchronous callc and runs nothing until it returns. A call without
    // an answer waits its turn and runs right after; one that needs the page's answer cannot wait here
    // (its caller would block the very thread that has to answer the page) and fails instead.
    if (needsAnswer) return fail(RPC_E_CANTCALLOUT_ININPUTSYNCCALL);
    queuedCalls_.push_back(std::make_unique<PageCall>(PageCall{std::move(script), std::move(done), {}}));
    return;
  }
  // Page references the host let go of ride along with the next call: no evaluation of their own. They
  // go after it, never before: a call queued behind a blocked page (a callback) may still name one.
  if (!pendingReleases_.empty()) {
    script = "[" + script + ", __kestrilonHost.release(" + Dump(json(std::exchange(pendingReleases_, {}))) + ")][0]";
  }
  // A document without the bridge (not yet injected, or a page from elsewhere) answers E_POINTER.
  script = "(window.__kestrilonHost ? " + script + " : '{\"s\":-2147467261}')";
  if (!done) {
    // Nobody waits for the answer (a callback from the worker): the page sends none back.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        cancellable_.get(), nullptr, nullptr);
    return;
  }
  auto* pending = new Completion(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, cancellable_.get(),
      +[](GObject* source, GAsyncResult* asyncResult, gpointer data) {
        std::unique_ptr<Completion> done(static_cast<Completion*>(data));
        ErrorSlot error;
        GObjectPtr<JSCValue> value{
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), asyncResult, error.Out())};
        if (!value) {
          // Cancelled: the dialog went away. Otherwise the script did not run (no bridge in this page).
          const bool cancelled = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
          (*done)(cancelled ? E_FAIL : DISP_E_EXCEPTION, json());
          return;
        }
        GTextPtr text{jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr};
        json answer = json::parse(text ? text.get() : "", nullptr, false);
        if (!answer.is_object() || !answer.contains("s") || !answer["s"].is_number_integer()) {
          (*done)(E_FAIL, json());
          return;
        }
        (*done)(static_cast<HRESULT>(answer["s"].get<int64_t>()), answer.contains("r") ? answer["r"] : json());
      },
      pending);
}

void CBSDialog::FailQueuedPageCalls() {
  for (auto& call : std::exchange(queuedCalls_, {})) {
    if (call->done) call->done(E_FAIL, json());
  }
}

void CBSDialog::FlushQueuedPageCalls() {
  auto calls = std::exchange(queuedCalls_, {});
  for (auto& call : calls) {
    if (call->reply) {
      SendAnswer(call->reply.get(), std::move(call->script));
    } else {
      RunPageScript(std::move(call->script), false, std::move(call->done));
    }
  }
}

void CBSDialog::AnswerPageCall(ScriptMessageReplyPtr reply, std::string answer) {
  if (closed_ || !view_ || !documentReady_) return;  // the reply goes unanswered: nothing waits on it now
  if (pageBlocked_ > 0) {
    queuedCalls_.push_back(std::make_unique<PageCall>(PageCall{std::move(answer), {}, std::move(reply)}));
    return;
  }
  SendAnswer(reply.get(), std::move(answer));
}

void CBSDialog::SendAnswer(WebKitScriptMessageReply* reply, std::string answer) {
  if (!answerContext_) return;
  GObjectPtr<JSCValue> value{jsc_value_new_string_from_bytes(
      answerContext_.get(), GBytesPtr(g_bytes_new(answer.data(), answer.size())).get())};
  webkit_script_message_reply_return_value(reply, value.get());
}

HRESULT CBSDialog::RunPageScriptAndWait(std::string script, bool needsAnswer, json* result) {
  auto waiter = std::make_shared<Waiter>();
  auto complete = [waiter](HRESULT status, const json& answer) {
    std::lock_guard lock(waiter->mutex);
    if (waiter->done) return;
    waiter->done = true;
    waiter->status = status;
    waiter->result = answer;
    waiter->ready.notify_all();
  };
  if (OnUserInterfaceThread()) {
    const bool queuedBehindBlockedPage = pageBlocked_ > 0 && !needsAnswer && documentReady_ && !closed_ && view_;
    RunPageScript(std::move(script), needsAnswer, complete);
    // This thread is the one the blocked page waits for: the call runs after the callc returns.
    if (queuedBehindBlockedPage) return S_OK;
    while (true) {
      {
        std::lock_guard lock(waiter->mutex);
        if (waiter->done) break;
      }
      g_main_context_iteration(nullptr, TRUE);
    }
  } else if (t_commandOfDialog == this && !needsAnswer) {
    // The page waits for this very thread's command: the call is queued behind it, in order.
    PostToUserInterfaceThread([self = shared_from_this(), script = std::move(script), complete]() mutable {
      self->RunPageScript(std::move(script), false, complete);
    });
    return closed_ ? E_FAIL : S_OK;
  } else {
    if (closed_) return E_FAIL;
    {
      std::lock_guard lock(waitersMutex_);
      waiters_.push_back(waiter);
    }
    PostToUserInterfaceThread([self = shared_from_this(), script = std::move(script), needsAnswer, complete]() mutable {
      self->RunPageScript(std::move(script), needsAnswer, complete);
    });
    std::unique_lock lock(waiter->mutex);
    waiter->ready.wait(lock, [&] { return waiter->done; });
    lock.unlock();
    std::lock_guard listLock(waitersMutex_);
    std::erase(waiters_, waiter);
  }
  std::lock_guard lock(waiter->mutex);
  if (result) *result = waiter->result;
  return waiter->status;
}

HRESULT CBSDialog::CallScriptFunction(std::u16string_view name, const ScriptValue* args, uint32_t count,
                                      ScriptValue* result) {
  json pageOrder = json::array();
  for (uint32_t i = count; i > 0; --i) pageOrder.push_back(EncodeForPage(args[i - 1]));
  json answer;
  HRESULT status = RunPageScriptAndWait(
      "__kestrilonHost.call(" + Dump(Platform::ToUtf8(name)) + "," + Dump(pageOrder) + ")", result != nullptr,
      &answer);
  if (result) *result = status >= 0 ? DecodeFromPage(answer) : ScriptValue();
  return status;
}

HRESULT CBSDialog::InvokeScriptCallback(const ScriptValue& callback, const ScriptValue* args, uint32_t count) {
  json pageOrder = json::array();
  for (uint32_t i = count; i > 0; --i) pageOrder.push_back(EncodeForPage(args[i - 1]));
  auto* answerable = callback.Kind() == VT_DISPATCH ? dynamic_cast<PageCallback*>(callback.AsDispatch().get()) : nullptr;
  if (answerable && answerable->BelongsTo(this)) {
    if (ScriptMessageReplyPtr reply = answerable->TakeReply()) {
      // The answer is the call: the page runs it and lets go of the callback, which was for this call only.
      answerable->ReleasedWithCall();
      std::string answer = Dump(json{{"callee", EncodeForPage(callback)},
                                     {"args", std::move(pageOrder)},
                                     {"release", json::array({answerable->Id()})}});
      if (OnUserInterfaceThread()) {
        AnswerPageCall(std::move(reply), std::move(answer));
      } else {
        // Handed over in order with the page calls this thread made before (they go through the same
        // queue of tasks), without waiting for the page.
        if (closed_) return E_FAIL;
        PostToUserInterfaceThread([self = shared_from_this(), reply = std::shared_ptr<WebKitScriptMessageReply>(
                                                                  reply.release(), webkit_script_message_reply_unref),
                                   answer = std::move(answer)]() mutable {
          self->AnswerPageCall(ScriptMessageReplyPtr(webkit_script_message_reply_ref(reply.get())), std::move(answer));
        });
      }
      return S_OK;
    }
  }
  std::string script = "__kestrilonHost.invoke(" + Dump(EncodeForPage(callback)) + "," + Dump(pageOrder) + ")";
  if (OnUserInterfaceThread()) return RunPageScriptAndWait(std::move(script), false, nullptr);
  // From the worker the callback is handed over without waiting for it to run: the user-interface thread
  // takes its tasks in order and the page runs its calls in order, so the callback still runs before
  // anything the next unit asks of the page, and the next command need not wait for the page's round
  // trip. (The worker's own page calls still wait until they have run.)
  if (closed_) return E_FAIL;
  PostToUserInterfaceThread([self = shared_from_this(), script = std::move(script)]() mutable {
    self->RunPageScript(std::move(script), false, {});
  });
  return S_OK;
}

HRESULT CBSDialog::SetScriptVariable(std::u16string_view name, const ScriptValue& value) {
  return RunPageScriptAndWait(
      "__kestrilonHost.set(" + Dump(Platform::ToUtf8(name)) + "," + Dump(EncodeForPage(value)) + ")", false, nullptr);
}

HRESULT CBSDialog::GetScriptVariable(std::u16string_view name, ScriptValue& value) {
  json answer;
  HRESULT status = RunPageScriptAndWait("__kestrilonHost.get(" + Dump(Platform::ToUtf8(name)) + ")", true, &answer);
  value = status >= 0 ? DecodeFromPage(answer) : ScriptValue();
  return status;
}

HRESULT CBSDialog::ExecScript(std::u16string_view script) {
  return RunPageScriptAndWait("__kestrilonHost.exec(" + Dump(Platform::ToUtf8(script)) + ")", false, nullptr);
}

void CBSDialog::ReleasePageObject(const std::string& id) {
  if (closed_ || !documentReady_) return;
  // Releases are gathered and go with the next call into the page; when no call comes for a while,
  // they go in one call of their own.
  pendingReleases_.push_back(id);
  if (releaseFlushPosted_) return;
  releaseFlushPosted_ = true;
  g_timeout_add_full(
      G_PRIORITY_LOW, kReleaseFlushDelayMs,
      +[](gpointer data) -> gboolean {
        auto* dialog = static_cast<std::weak_ptr<CBSDialog>*>(data);
        if (auto live = dialog->lock()) {
          live->releaseFlushPosted_ = false;
          if (!live->pendingReleases_.empty() && !live->closed_ && live->documentReady_)
            live->RunPageScript("__kestrilonHost.release([])", false, {});
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<CBSDialog>(weak_from_this()),
      +[](gpointer data) { delete static_cast<std::weak_ptr<CBSDialog>*>(data); });
}

}  // namespace Kestrilon::UI
