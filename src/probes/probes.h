#pragma once
// The checks dispatcher behind do_check, do_fix and do_install, and the built-in probes that need no
// configuration.
#include "host/script_value.h"

namespace Kestrilon::Probes {

// `argument` is a type name (VT_BSTR: a configured check group, else a built-in probe) or an item index
// (VT_I4). Sets `result` to the row's JSON text:
//   { "type" : "<name as JSON string content>", "result" : true|false}
//   { "index" : <index>, "result" : <0 installed, 1 disabled, 2 newer version available, 3 not installed>}
// and leaves it untouched for any other kind, an index out of range, or a text over 255 characters.
// Without checkOnly the group is repaired, or the item installed or re-enabled. Calls are serialised:
// the item instances and entry results they use are shared.
void DoCheckFix(const UI::ScriptValue& argument, bool checkOnly, UI::ScriptValue& result);

}  // namespace Kestrilon::Probes
