#pragma once
// Owners of GLib, GTK and WebKit handles (private to the window folder): each lets go of its handle
// with the function the library gives for it, on every path out of a scope.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace Kestrilon::UI {

namespace Detail {
struct UnrefObject {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct FreeError {
  void operator()(GError* error) const { g_error_free(error); }
};
struct UnrefBytes {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct FreeText {
  void operator()(char* text) const { g_free(text); }
};
struct FreeEvent {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
struct UnrefUserScript {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
struct UnrefApplicationInfo {
  void operator()(WebKitApplicationInfo* info) const { webkit_application_info_unref(info); }
};
struct UnrefSource {
  void operator()(GSource* source) const { g_source_unref(source); }
};
struct UnrefScriptMessageReply {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
}  // namespace Detail

// A counted reference to a GObject (a widget's floating reference is not one: containers own those).
template <typename T>
using GObjectPtr = std::unique_ptr<T, Detail::UnrefObject>;
using GErrorPtr = std::unique_ptr<GError, Detail::FreeError>;
using GBytesPtr = std::unique_ptr<GBytes, Detail::UnrefBytes>;
using GTextPtr = std::unique_ptr<char, Detail::FreeText>;  // text GLib allocated (g_free)
using GdkEventPtr = std::unique_ptr<GdkEvent, Detail::FreeEvent>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, Detail::UnrefUserScript>;
using GSourcePtr = std::unique_ptr<GSource, Detail::UnrefSource>;
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, Detail::UnrefApplicationInfo>;
// The reply to a script message: unanswered when it goes, the page's promise is rejected.
using ScriptMessageReplyPtr = std::unique_ptr<WebKitScriptMessageReply, Detail::UnrefScriptMessageReply>;

// Takes a GError a GLib call reported through its GError** argument:
//   ErrorSlot error; call(..., error.Out()); if (error) ... error->message
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  GError** Out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  const GError* operator->() const { return raw_; }
  const GError* get() const { return raw_; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace Kestrilon::UI
