#pragma once
// The desktop shell's token, shared by the signed-in user's lookup and the start of a program as that user.
#include "platform/win32_api.h"

namespace Kestrilon::Platform {

// A primary token of the desktop shell's process (Explorer: GetShellWindow's owner), fit for
// CreateProcessWithTokenW; none when no shell runs or its process cannot be opened.
UniqueHandle ShellPrimaryToken();

}  // namespace Kestrilon::Platform
