// The user's shell folders, as the shell keeps them in the registry (the image's on Linux), and file:
// addresses.
#include <string>

#include "platform/fs/fs.h"
#include "platform/registry/registry.h"

namespace Kestrilon::Platform {

// Tries User Shell Folders first, then Shell Folders. If a key won't open, its value is empty, or
// the expansion is empty or at least kMaxPathChars long, the next key is tried. When both fail,
// the result is an empty string.
std::u16string UserShellFolder(std::u16string_view name) {
  static constexpr std::u16string_view kExplorerKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
  for (std::u16string_view folders : {u"User Shell Folders", u"Shell Folders"}) {
    RegistryKey key;
    if (RegistryKey::Open(HKEY_CURRENT_USER, std::u16string(kExplorerKey) + std::u16string(folders), KEY_QUERY_VALUE,
                          key) != ERROR_SUCCESS)
      continue;
    std::u16string value;
    if (key.GetString(name, value) != ERROR_SUCCESS || value.empty()) continue;
    std::u16string expanded = ExpandEnvironmentStrings(value);
    if (!expanded.empty() && expanded.size() < kMaxPathChars) return expanded;
  }
  return {};
}

std::string FileUrl(const std::filesystem::path& hostPath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::u8string text = hostPath.generic_u8string();  // UTF-8 on both systems
  const std::string path(text.begin(), text.end());
  std::string url = path.starts_with('/') ? "file://" : "file:///";  // file:///C:/... for a drive path
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // The high nibble comes first, in upper-case hex: byte 0xC3 gives "%C3".
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

}  // namespace Kestrilon::Platform
