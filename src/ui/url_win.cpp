// Page addresses as the host compares them, with the shell's URL helpers.
#include "ui/window.h"
#include "ui/page_resources_win.h"

#include "platform/win32_api.h"

#include <shlwapi.h>

namespace Kestrilon::UI {

std::u16string NormalizeUrl(std::u16string_view address) {
  std::u16string text(address.substr(0, address.rfind(u'#')));
  for (auto& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  const std::wstring wide = Platform::ToWide(text);
  if (!::PathIsURLW(wide.c_str())) {
    wchar_t url[2100];
    DWORD size = 2100;
    if (SUCCEEDED(::UrlCreateFromPathW(wide.c_str(), url, &size, 0))) text = Platform::FromWide(url, size);
  }
  return text;
}

bool SamePageAddress(std::u16string_view current, std::u16string_view target) {
  if (current.empty()) return false;
  auto trim = [](std::u16string_view s) {
    if (!s.empty() && s.back() == u'/') s.remove_suffix(1);
    return s;
  };
  // The browser reports addresses escaped and the program builds its own from raw paths: compared
  // unescaped, as Windows compares paths.
  return SameCanonicalAddress(trim(current), trim(target));
}

}  // namespace Kestrilon::UI
