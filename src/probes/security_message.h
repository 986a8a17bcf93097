#pragma once
// Private to probes/: how the security-centre probes show the message a product property of an
// unexpected kind gives (a plain message box: no owner, one OK button).
#include <string_view>

#include "host/host.h"

namespace Kestrilon::Probes {

inline void ShowSecurityCenterMessage(std::u16string_view text, std::u16string_view caption) {
  UI::ShowMessage(std::u16string(text), std::u16string(), std::u16string(caption), 0);
}

}  // namespace Kestrilon::Probes
