// kestrilon-hosts-helper: the one operation of the assistant that needs root, started through pkexec
// under the package's polkit policy. It takes redirects out of the system's hosts file:
//
//   kestrilon-hosts-helper replace-hosts /etc/hosts < NEW-CONTENT
//
// and accepts nothing else: one operation, one path (the system's hosts file), text of at most 16 MiB
// (no NUL or other control bytes than tab, line feed and carriage return) that is the current file with
// whole lines, or names on a line, removed (removal_rule.h), and a hosts file that is a regular file (a
// symbolic link in its place is refused, never followed). The text goes to a new file beside it, created
// exclusively, which takes the old file's mode and owner and is renamed over it; where the rename is
// refused (a hosts file bind-mounted into a container) the file is rewritten in place, once the room for
// its new length is there. Exit status: 0 replaced, 1 refused, 2 the write failed (the old file is whole).
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fd/fd.h"
#include "tools/kestrilon-hosts-helper/removal_rule.h"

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

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The regular file `name` of `folder`, opened without following a link or waiting on a FIFO, and only
// when it is still the file `expected` describes.
UniqueFd OpenHostsFile(int folder, const std::string& name, int access, const struct stat& expected) {
  UniqueFd file(::openat(folder, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.IsOpen() && (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !SameFile(info, expected))) {
    file.Reset();
    errno = ESTALE;  // replaced since it was looked at
  }
  return file;
}

// Temporaries are named ".<name>.kestrilon-<pid>-<random>": the writer's process id tells a later run
// whether the writer still lives.
std::string TemporaryPrefix(const std::string& name) { return "." + name + ".kestrilon-"; }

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

// A helper killed between writing its temporary and renaming it leaves the temporary behind; those of
// writers that are gone are removed (a live writer's may be a replacement in progress and stays).
void RemoveStaleTemporaries(int folder, const std::string& folderPath, const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folderPath, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string file = entry->path().filename().string();
    if (!file.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(file).substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash > 9 || rest.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    const pid_t writer = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
    if (writer == ::getpid() || ::kill(writer, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(folder, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
      ::unlinkat(folder, file.c_str(), 0);
  }
}

// Takes the room for `tail` past the old end `oldSize` (where the file system cannot allocate, by
// writing the tail there): 0, or the errno of what failed. The bytes before `oldSize` are not touched.
int Reserve(int file, off_t oldSize, std::string_view tail) {
  if (::fallocate(file, 0, oldSize, static_cast<off_t>(tail.size())) == 0) return 0;
  if (errno != EOPNOTSUPP) return errno;
  if (::lseek(file, oldSize, SEEK_SET) < 0) return errno;
  if (int error = WriteAll(file, tail); error != 0) return error;
  if (::fsync(file) != 0) return errno;
  return ::lseek(file, 0, SEEK_SET) < 0 ? errno : 0;
}

// Rewrites the hosts file where it is, for a file that cannot be renamed over. The room for a longer
// text is taken first, past the old end, so that a full disk refuses before any old byte is overwritten.
int RewriteInPlace(int folder, const std::string& name, std::string_view content, const struct stat& old) {
  UniqueFd file = OpenHostsFile(folder, name, O_WRONLY, old);
  if (!file.IsOpen()) return WriteFailed("opening the hosts file", errno);
  struct stat now {};
  if (::fstat(file.Get(), &now) != 0) return WriteFailed("reading the hosts file", errno);
  const off_t oldSize = now.st_size;
  const off_t newSize = static_cast<off_t>(content.size());
  if (newSize > oldSize) {
    if (int error = Reserve(file.Get(), oldSize, content.substr(static_cast<size_t>(oldSize))); error != 0) {
      // Whatever part was taken goes back (the old text is whole either way).
      if (::ftruncate(file.Get(), oldSize) != 0) {}
      return WriteFailed("making room for the new hosts file", error);
    }
  }
  if (int error = WriteAll(file.Get(), content); error != 0) return WriteFailed("writing the hosts file", error);
  if (::ftruncate(file.Get(), newSize) != 0 || ::fsync(file.Get()) != 0)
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
  // The file as it is now, without following a link: its text is what may be cut down, its mode and
  // owner go to the new file.
  struct stat old {};
  if (::fstatat(folder.Get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
    return WriteFailed("reading " + path, errno);
  if (!S_ISREG(old.st_mode)) return Refuse(path + " is no regular file");
  UniqueFd current = OpenHostsFile(folder.Get(), name, O_RDONLY, old);
  if (!current.IsOpen()) return WriteFailed("reading " + path, errno);
  std::string currentText(static_cast<size_t>(old.st_size), '\0');
  int readError = 0;
  if (ReadFully(current.Get(), currentText.data(), currentText.size(), &readError) != currentText.size())
    return WriteFailed("reading " + path, readError ? readError : ESTALE);
  if (!Kestrilon::HostsHelper::OnlyRemovesFrom(currentText, content))
    return Refuse("the new content is not " + path + " with lines or names removed");

  RemoveStaleTemporaries(folder.Get(), folderPath, name);
  // A fresh name, created exclusively and never through a link, so nothing planted there is written.
  std::string partial;
  UniqueFd file;
  for (int attempt = 0; attempt < 16 && !file.IsOpen(); ++attempt) {
    partial = TemporaryPrefix(name) + std::to_string(::getpid()) + "-" + RandomSuffix();
    file.Reset(::openat(folder.Get(), partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsOpen() && errno != EEXIST) break;
  }
  if (!file.IsOpen()) return RewriteInPlace(folder.Get(), name, content, old);  // a folder that takes no new file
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
      return RewriteInPlace(folder.Get(), name, content, old);
    return WriteFailed("replacing " + path, error);
  }
  ::fsync(folder.Get());
  return kReplaced;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered without touching anything: the version compiled in (the program carries no other file
  // reader than the hosts file's).
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("kestrilon-hosts-helper %s\n", KESTRILON_VERSION);
    return 0;
  }
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf("usage: kestrilon-hosts-helper replace-hosts /etc/hosts < NEW-CONTENT\n"
                "       kestrilon-hosts-helper --version | --help\n"
                "Replaces the system's hosts file with the text on standard input when that text is the file\n"
                "with redirects taken out (whole lines, or names on a line), and nothing added. Started by the\n"
                "assistant through pkexec; exits 0 replaced, 1 refused, 2 the write failed.\n");
    return 0;
  }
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
