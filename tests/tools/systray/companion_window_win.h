#pragma once
// What the companion test asks of the companion's window through the Win32 API (kept apart from the test,
// whose registry calls use names <windows.h> would turn into macros).
#include <cstdint>

namespace Kestrilon::Testing {

// The companion's hidden window once it is there (waits up to 10 s); null when none came.
void* WaitForCompanionWindow();
void* CompanionWindow();  // now, without waiting
// Whether the notification area has the window's icon: it takes a change only to an icon it has.
bool CompanionIconShown(void* window);
// Sends what the menu's entry number `entry` sends (the entries from the top, 0 first).
void ChooseMenuEntry(void* window, uint32_t entry);
// Asks the window to close, as the setup program does.
void CloseCompanion(void* window);

}  // namespace Kestrilon::Testing
