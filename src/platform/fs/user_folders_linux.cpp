// Folders of the signed-in Linux user, and whether this process may write a folder.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs/fs.h"

namespace Kestrilon::Platform {
namespace {

// $HOME, else the home folder the password database names for this user; empty when neither does.
std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

}  // namespace

bool MayWriteFolder(const std::filesystem::path& folder) {
  // The effective user's rights decide, as they decide the opens that follow.
  return !folder.empty() && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::filesystem::path UserCacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') return cache;
  const std::filesystem::path home = HomeFolder();
  return home.empty() ? home : home / ".cache";
}

}  // namespace Kestrilon::Platform
