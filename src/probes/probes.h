#pragma once
// The checks dispatcher behind do_check, do_fix and do_install, the built-in probes that need no
// configuration, and the OS and browser versions the page shows.
#include <string>

#include <string_view>
#include <vector>

#include "engine/engine.h"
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

// The check of DoCheckFix that changes nothing: the trusted sites and the compatibility list, which the
// page's check repairs, are only judged (every entry is checked). The support report judges with it.
void DoCheckReadOnly(const UI::ScriptValue& argument, UI::ScriptValue& result);

// What the last check of a row found where it did not pass, from the item classes (and the built-in
// probes that can say more than pass or fail): the row's type name, or the item's index for its detect
// entries. Empty for a row that passed or has nothing to add. Serialised with DoCheckFix.
std::vector<Assistant::EntryFinding> DescribeRowFailures(std::string_view type);
std::vector<Assistant::EntryFinding> DescribeItemFailures(uint32_t index);
// What is found now for every entry of the row or item, passing ones too (result 2), in the same order:
// after a repair, beside what was found before it.
std::vector<Assistant::EntryFinding> DescribeRowEntries(std::string_view type);
std::vector<Assistant::EntryFinding> DescribeItemEntries(uint32_t index);

// ---- OS and browser versions, and opening the bank's pages in the browser
// "Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位": the name and edition of Windows from the image's
// profile, its service pack, the build of the image's kernel32.dll and the bit suffix; "Error" when the
// version data cannot be read, "未知版本的Windows" for a platform other than NT 5 and later.
std::u16string OsVersionString();
// True when HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProductName is a REG_SZ that contains
// "Windows 10" in any letter case.
bool IsWindows10ProductName();
// HKLM\SOFTWARE\Microsoft\Internet Explorer: "svcVersion", else "Version"; empty when neither reads.
std::u16string InternetExplorerVersion();

// The program's own version, "a.b.c.d": the version block of the running program's file, the one the
// self-update's file entries compare. Empty when the file carries none.
std::string ProgramVersion();

// get_version(name): "ieversion" the browser's version, "sysversion" "Windows 10" or the OS string,
// "appversion" the program's own version (for the help pane), anything else (or a name that is no
// string) the empty result.
UI::ScriptValue GetVersionCommand(const UI::ScriptValue& name);
// open_ie(address): starts %ProgramFiles%\Internet Explorer\iexplore.exe with the address as its one
// argument (no shell in between), as the signed-in user, never with the program's own rights when those
// are root's. Empty result.
UI::ScriptValue OpenIeCommand(const UI::ScriptValue& address);

}  // namespace Kestrilon::Probes
