// The process-wide application dialog and the two page-call helpers that go through it.
#include <atomic>

#include "platform/text/text.h"
#include "host/host.h"

namespace Kestrilon::UI {
namespace {
// A plain atomic pointer, so any thread may read or replace the dialog; storing one neither takes
// nor frees ownership of it.
std::atomic<IBSDialog*> g_applicationDialog{nullptr};
}  // namespace

IBSDialog* ApplicationDialog() { return g_applicationDialog.load(); }
void SetApplicationDialog(IBSDialog* dialog) { g_applicationDialog.store(dialog); }

namespace {
// Shared by both SetItemInfo overloads. It does nothing while no dialog is set, and a null
// property is sent as an empty string. The list (text, property, index) reaches the page as
// setItemInfo(index, property, text).
void CallSetItemInfo(uint32_t index, const char* property, const ScriptValue& text) {
  IBSDialog* dialog = ApplicationDialog();
  if (!dialog) return;
  // The invocation's list holds the arguments in reverse.
  ScriptValue args[3] = {text, ScriptValue::String(Platform::ToUtf16(property ? property : "")),
                         ScriptValue::UI4(index)};
  // A null result means the page's return value is not wanted.
  dialog->CallScriptFunction(u"setItemInfo", args, 3, nullptr);
}
}  // namespace

void SetItemInfo(uint32_t index, const char* property, const char16_t* text) {
  // A null pointer becomes a null string rather than an empty one; the console host writes it
  // tagged as {"kind":"VT_BSTR","value":null}.
  CallSetItemInfo(index, property, text ? ScriptValue::String(text) : ScriptValue::NullString());
}

void SetItemInfo(uint32_t index, const char* property, std::u16string_view text) {
  CallSetItemInfo(index, property, ScriptValue::String(std::u16string(text)));
}

void SetProgress(int32_t progress, int32_t index, bool status) {
  IBSDialog* dialog = ApplicationDialog();
  if (!dialog) return;
  // Reversed as in CallSetItemInfo, so the page sees setProgress(progress, index, status).
  ScriptValue args[3] = {ScriptValue::Bool(status), ScriptValue::Int(index), ScriptValue::Int(progress)};
  dialog->CallScriptFunction(u"setProgress", args, 3, nullptr);
}

}  // namespace Kestrilon::UI
