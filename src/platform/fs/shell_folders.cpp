// The image user's shell folders, as the shell keeps them in the registry.
#include <string>

#include "platform/fs/fs.h"
#include "platform/registry/registry.h"

namespace Kestrilon::Platform {

std::u16string InternetCacheFolder() {
  static constexpr std::u16string_view kExplorerKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
  for (std::u16string_view folders : {u"User Shell Folders", u"Shell Folders"}) {
    RegistryKey key;
    if (RegistryKey::Open(HKEY_CURRENT_USER, std::u16string(kExplorerKey) + std::u16string(folders), KEY_QUERY_VALUE,
                          key) != ERROR_SUCCESS)
      continue;
    std::u16string value;
    if (key.GetString(u"Cache", value) != ERROR_SUCCESS || value.empty()) continue;
    std::u16string expanded = ExpandEnvironmentStrings(value);
    if (!expanded.empty() && expanded.size() < kMaxPathChars) return expanded;
  }
  return {};
}

}  // namespace Kestrilon::Platform
