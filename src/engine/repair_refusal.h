#pragma once
// Private to engine/: how a repair the system refused says so. The row fails either way; the line on the
// program's standard error names what was refused and why, for the support person at the shell, who
// runs it without an administrator's rights.
#include <cstdint>
#include <string>

namespace Kestrilon::Assistant {

// A repair of `what` ("HKEY_CURRENT_USER\Software\X value Y", "the service Guard") that failed with the
// Win32 error `error`: -2, said on standard error when the system refused it (ERROR_ACCESS_DENIED).
int32_t RepairFailed(const std::string& what, int32_t error);

}  // namespace Kestrilon::Assistant
