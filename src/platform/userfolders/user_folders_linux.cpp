// The user's folders from the environment and the password database.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/userfolders/userfolders.h"

namespace Kestrilon::Platform {

namespace fs = std::filesystem;

// HOME counts only when it is an absolute path; otherwise the effective user's password entry is
// used.
fs::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // ERANGE means the buffer is too small, so it doubles from the system's suggestion (or 16384)
  // until it reaches 1 MiB.
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  // Empty when neither source gives an absolute folder.
  if (found && found->pw_dir && *found->pw_dir == '/') return found->pw_dir;
  return {};
}

// The variable counts only when absolute; otherwise the folder is `underHome` below home, or empty
// without a home.
fs::path UserBaseFolder(const char* variable, std::string_view underHome) {
  if (const char* base = std::getenv(variable); base && *base == '/') return base;
  const fs::path home = HomeFolder();
  return home.empty() ? fs::path() : home / underHome;
}

fs::path DocumentsFolder() {
  const fs::path home = HomeFolder();
  if (home.empty()) return {};
  const fs::path config = UserBaseFolder("XDG_CONFIG_HOME", ".config");
  std::ifstream dirs(config / "user-dirs.dirs");
  constexpr std::string_view kName = "XDG_DOCUMENTS_DIR=\"";
  for (std::string line; std::getline(dirs, line);) {
    // Only lines that begin exactly XDG_DOCUMENTS_DIR=" and end in a quote are read; the first
    // usable one wins.
    if (!line.starts_with(kName) || line.size() < kName.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(kName.size(), line.size() - kName.size() - 1);
    // "$HOME/Docs" leaves "/Docs", whose relative part "Docs" is joined to home.
    if (value.starts_with("$HOME")) return home / fs::path(value.substr(5)).relative_path();
    if (value.starts_with("/")) return value;
  }
  // The default when the file is missing or has no usable line.
  return home / "Documents";
}

// lstat does not follow links, so a symbolic link to a folder does not count.
bool IsOwnFolder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

bool MakePrivateFolder(const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return false;
  // Made one level at a time, so that each folder this makes gets 0700 whatever the umask.
  fs::path at;
  // "/home/u/.x" is made as "/", "home", "u", ".x"; an existing level gives EEXIST and is passed
  // over unchanged.
  for (const fs::path& part : folder.lexically_normal()) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0) {
      ::chmod(at.c_str(), 0700);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  // The result also holds only when the folder is a real directory owned by the effective user,
  // even if it already existed.
  return IsOwnFolder(folder);
}

}  // namespace Kestrilon::Platform
