// Wine's ntdll exports its version; Windows' does not.
#include "support/systems.h"
#include "platform/win32_api.h"

namespace Kestrilon::Testing {

bool RunningUnderWine() {
  static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

}  // namespace Kestrilon::Testing
