// Who "the signed-in user" is on this machine: the user a root process acts for, or the owner of the
// graphical session; the process's own user when it is not root.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace Kestrilon::Platform {
namespace {

std::optional<SessionUser> UserById(uid_t uid) {
  // A 16384-byte buffer holds the entry's strings. Any failure, including a buffer too small or no
  // such user, gives nullopt, and null fields become empty strings.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  SessionUser user;
  user.uid = entry.pw_uid;
  user.gid = entry.pw_gid;
  user.name = entry.pw_name ? entry.pw_name : "";
  user.home = entry.pw_dir ? entry.pw_dir : "";
  user.shell = entry.pw_shell ? entry.pw_shell : "";
  return user;
}

std::optional<uid_t> UidFromVariable(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return std::nullopt;
  unsigned long value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [next, error] = std::from_chars(text, end, value);
  // The whole text must be an unsigned number: "1000" passes, while "1000x" and "-1" fail. A value
  // equal to or above uid_t's all-ones value is refused too.
  if (error != std::errc() || next != end || value >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
    return std::nullopt;
  return static_cast<uid_t>(value);
}

std::optional<uid_t> OwnerOf(const std::string& path) {
  struct stat info {};
  // An empty path gives nullopt without a system call; stat follows links to the socket or
  // folder's owner.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

// /tmp/.X11-unix/X<n> for DISPLAY ":n" or ":n.screen" (a local display only).
std::string XDisplaySocket() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] != ':') return {};
  std::string number(display + 1);
  // ":1.0" keeps "1" and gives "/tmp/.X11-unix/X1". A remote "host:0" was already refused, and ":"
  // alone or ":a" fail the digits test.
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return {};
  return "/tmp/.X11-unix/X" + number;
}

std::string WaylandSocket() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr || *wayland == 0) return {};
  if (wayland[0] == '/') return wayland;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative name lives in the runtime folder: "wayland-0" under "/run/user/1000". Without that
  // folder there is no socket path.
  return runtime && *runtime ? std::string(runtime) + "/" + wayland : std::string();
}

}  // namespace

std::optional<SessionUser> FindSignedInUser() {
  // Root is judged by the effective user, but the user returned is the real one.
  if (::geteuid() != 0) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display && *display) || (wayland && *wayland)) return UserById(::getuid());
    return std::nullopt;
  }
  // SUDO_UID is consulted before PKEXEC_UID. The first valid one decides even when its user cannot
  // be looked up, and no session socket is tried after it.
  for (const char* variable : {"SUDO_UID", "PKEXEC_UID"})
    if (auto uid = UidFromVariable(variable)) return UserById(*uid);
  // A root process inside a desktop session: the session's owner.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The X socket, then the Wayland socket, then the runtime folder. Empty strings fail in OwnerOf,
  // and the first path that exists gives the owner.
  for (const std::string& socket : {XDisplaySocket(), WaylandSocket(), std::string(runtime ? runtime : "")})
    if (auto uid = OwnerOf(socket)) return UserById(*uid);
  return std::nullopt;
}

bool RunsAsRoot() { return ::geteuid() == 0; }

// Only the effective user id is compared; the group and the name are not.
bool RunsAs(const SessionUser& user) { return user.uid == ::geteuid(); }

}  // namespace Kestrilon::Platform
