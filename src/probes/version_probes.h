#pragma once
// The Windows and browser versions the page shows, and opening the bank's pages in the browser:
// the probes OsVersionString, IsWindows10ProductName and InternetExplorerVersion over the machine
// image, and the commands get_version (11) and open_ie (5) built on them.
#include <string>

#include "host/script_value.h"

namespace Kestrilon::Probes {

// "Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位": the name and edition of Windows from the image's
// profile, its service pack, the build of the image's kernel32.dll and the bit suffix; "Error" when the
// version data cannot be read, "未知版本的Windows" for a platform other than NT 5 and later.
std::u16string OsVersionString();
// True when HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProductName is a REG_SZ that contains
// "Windows 10" in any letter case.
bool IsWindows10ProductName();
// HKLM\SOFTWARE\Microsoft\Internet Explorer: "svcVersion", else "Version"; empty when neither reads.
std::u16string InternetExplorerVersion();

// get_version(name): "ieversion" the browser's version, "sysversion" "Windows 10" or the OS string,
// anything else (or a name that is no string) the empty result.
UI::ScriptValue GetVersionCommand(const UI::ScriptValue& name);
// open_ie(address): starts %ProgramFiles%\Internet Explorer\iexplore.exe with the address as its one
// argument (no shell in between), as the signed-in user, never with the program's own rights when those
// are root's. Empty result.
UI::ScriptValue OpenIeCommand(const UI::ScriptValue& address);

}  // namespace Kestrilon::Probes
