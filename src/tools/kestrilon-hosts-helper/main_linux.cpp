// kestrilon-hosts-helper: the one operation of the assistant that needs root, started through pkexec
// under the package's polkit policy. It replaces the system's hosts file with the text on its input:
//
//   kestrilon-hosts-helper replace-hosts /etc/hosts < NEW-CONTENT
//
// and accepts nothing else: one operation, one path (the system's hosts file), text of at most 16 MiB
// (no NUL or other control bytes than tab, line feed and carriage return), and a hosts file that is a
// regular file (a symbolic link in its place is refused, never followed). The text goes to a new file
// beside it, created exclusively, which takes the old file's mode and owner and is renamed over it; where
// the rename is refused (a hosts file bind-mounted into a container) the file is rewritten in place.
// Exit status: 0 replaced, 1 refused, 2 the write failed.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fd/fd.h"

namespace {

using Kestrilon::Platform::ReadFully;
using Kestrilon::Platform::UniqueFd;
using Kestrilon::Platform::WriteAll;

constexpr int kReplaced = 0;
constexpr int kRefused = 1;
constexpr int kWriteFailed = 2;
constexpr size_t kLargestHostsFile = 16 * 1024 * 1024;

int Refuse(const std::string& why) {
  std::fprintf(stderr, "kestrilon-hosts-helper: refused: %s\n", why.c_str());
  return kRefused;
}

int WriteFailed(const std::string& what, int error) {
  std::fprintf(stderr, "kestrilon-hosts-helper: %s: %s\n", what.c_str(), std::strerror(error));
  return kWriteFailed;
}

// The hosts file this helper may replace. Tests name a file of their own, but only when the helper was
// not started through pkexec (which clears the environment anyway): elevated, it is always /etc/hosts.
std::string AllowedHostsFile() {
  const char* own = std::getenv("KESTRILON_HOSTS_HELPER_FILE");
  if (own && *own == '/' && std::getenv("PKEXEC_UID") == nullptr) return own;
  return "/etc/hosts";
}

bool IsText(std::string_view content) {
  for (unsigned char c : content)
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
  return true;
}

std::string RandomSuffix() {
  unsigned char bytes[8];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  static const char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (unsigned char b : bytes) {
    suffix += kHex[b >> 4];
    suffix += kHex[b & 15];
  }
  return suffix;
}

// Rewrites the regular file `name` of `folder` where it is, for a file that cannot be renamed over.
int RewriteInPlace(int folder, const std::string& name, std::string_view content) {
  UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.IsOpen()) return WriteFailed("opening the hosts file", errno);
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return Refuse("the hosts file is no regular file");
  if (int error = WriteAll(file.Get(), content); error != 0) return WriteFailed("writing the hosts file", error);
  if (::ftruncate(file.Get(), static_cast<off_t>(content.size())) != 0 || ::fsync(file.Get()) != 0)
    return WriteFailed("writing the hosts file", errno);
  if (int error = file.Close(); error != 0) return WriteFailed("writing the hosts file", error);
  return kReplaced;
}

int ReplaceHostsFile(const std::string& path, std::string_view content) {
  const size_t slash = path.rfind('/');
  const std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.IsOpen()) return WriteFailed("opening " + folderPath, errno);
  // The file as it is now, without following a link: its mode and owner go to the new file.
  struct stat old {};
  if (::fstatat(folder.Get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
    return WriteFailed("reading " + path, errno);
  if (!S_ISREG(old.st_mode)) return Refuse(path + " is no regular file");

  // A fresh name, created exclusively and never through a link, so nothing planted there is written.
  std::string partial;
  UniqueFd file;
  for (int attempt = 0; attempt < 16 && !file.IsOpen(); ++attempt) {
    partial = "." + name + ".kestrilon-" + RandomSuffix();
    file.Reset(::openat(folder.Get(), partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsOpen() && errno != EEXIST) break;
  }
  if (!file.IsOpen()) return RewriteInPlace(folder.Get(), name, content);  // a folder that takes no new file
  auto discard = [&] { ::unlinkat(folder.Get(), partial.c_str(), 0); };
  int error = WriteAll(file.Get(), content);
  if (error == 0 && ::fchown(file.Get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) error = errno;
  if (error == 0 && ::fchmod(file.Get(), old.st_mode & 07777) != 0) error = errno;
  if (error == 0 && ::fsync(file.Get()) != 0) error = errno;
  if (error == 0) error = file.Close();
  if (error != 0) {
    discard();
    return WriteFailed("writing the new hosts file", error);
  }
  if (::renameat(folder.Get(), partial.c_str(), folder.Get(), name.c_str()) != 0) {
    error = errno;
    discard();
    if (error == EBUSY || error == EXDEV || error == EPERM || error == EACCES)
      return RewriteInPlace(folder.Get(), name, content);
    return WriteFailed("replacing " + path, error);
  }
  ::fsync(folder.Get());
  return kReplaced;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "replace-hosts")
    return Refuse("the only operation is: replace-hosts /etc/hosts < CONTENT");
  const std::string allowed = AllowedHostsFile();
  if (argv[2] != allowed) return Refuse(std::string(argv[2]) + " is not the hosts file " + allowed);

  std::string content(kLargestHostsFile + 1, '\0');
  int readError = 0;
  content.resize(ReadFully(STDIN_FILENO, content.data(), content.size(), &readError));
  if (readError != 0) return WriteFailed("reading the new content", readError);
  if (content.size() > kLargestHostsFile) return Refuse("the new content is larger than 16 MiB");
  if (!IsText(content)) return Refuse("the new content is no text");
  return ReplaceHostsFile(allowed, content);
}
