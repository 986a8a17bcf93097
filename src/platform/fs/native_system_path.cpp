// The native system folder's alias for a 32-bit process on 64-bit Windows.
#include "platform/fs/fs.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {

// Gives the Sysnative form of a path under the windows folder's System32 when this is a 32-bit
// process on 64-bit Windows; any other path, or a missing or empty windir, comes back unchanged.
std::u16string NativeSystemPath(std::u16string_view path) {
  const std::optional<std::u16string> windir = GetWindowsEnvironmentVariable(u"windir");
  if (!IsWow64Process() || !windir || windir->empty()) return std::u16string(path);
  std::u16string root = *windir;
  // Dropping one trailing separator lets "C:\Windows\" and "C:\Windows" both give
  // "C:\Windows\System32".
  if (root.back() == u'\\' || root.back() == u'/') root.pop_back();
  const std::u16string system32 = root + u"\\System32";
  // A separator must follow, so "System32x" or System32 itself stays as given. Example:
  // C:\Windows\System32\drivers gives C:\Windows\Sysnative\drivers.
  const bool inside = path.size() > system32.size() && EqualsIgnoreCase(path.substr(0, system32.size()), system32) &&
                      (path[system32.size()] == u'\\' || path[system32.size()] == u'/');
  return inside ? root + u"\\Sysnative" + std::u16string(path.substr(system32.size())) : std::u16string(path);
}

}  // namespace Kestrilon::Platform
