// On Linux a user who may not write the system's hosts file has the program's one helper that may,
// kestrilon-hosts-helper, started through pkexec.
#include <cstring>
#include <filesystem>
#include <optional>

#include "engine/hosts_rights.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"

namespace Kestrilon::Assistant {
namespace {

constexpr char kHostsHelper[] = "kestrilon-hosts-helper";
// The system's own pkexec, never one found first on PATH: a program of the user's could imitate its
// password prompt.
constexpr char kPkexec[] = "/usr/bin/pkexec";

// The helper beside the program (a build folder, lib/kestrilon/ where the installed program runs from),
// else in the program's private folder lib/kestrilon/ beside the bin/ it was started from.
std::optional<std::filesystem::path> FindHostsHelper() {
  const std::filesystem::path folder = Platform::ModuleFileName().parent_path();
  for (const std::filesystem::path& helper :
       {folder / kHostsHelper, (folder / ".." / "lib" / "kestrilon" / kHostsHelper).lexically_normal()})
    if (Platform::IsRunnableFile(helper)) return helper;
  return std::nullopt;
}

}  // namespace

// The program's helper, started through pkexec (polkit asks the user for an administrator's
// password), replaces the file the image's hosts link points at with `bytes` on its standard input. The
// helper takes only /etc/hosts and checks the text itself.
bool ReplaceHostsWithRights(const std::filesystem::path& hostsLink, std::string_view bytes, std::string& why) {
  const auto fail = [&](std::string text) {
    why = std::move(text);
    return false;
  };
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(hostsLink, error);
  if (error) return fail("找不到HOST文件（" + hostsLink.string() + "：" + error.message() + "）");
  if (!Platform::IsRunnableFile(kPkexec)) return fail("没有修改HOST文件的权限，且系统未安装pkexec");
  const std::optional<std::filesystem::path> helper = FindHostsHelper();
  if (!helper) return fail(std::string("没有修改HOST文件的权限，且找不到") + kHostsHelper);

  Platform::StartOptions options;
  options.standardInput = std::string(bytes);
  Platform::ChildProcess child;
  int startError = 0;
  if (!Platform::ChildProcess::Start({kPkexec, helper->string(), "replace-hosts", target.string()}, options,
                                     &child, &startError))
    return fail("无法启动pkexec：" + std::string(std::strerror(startError)));
  switch (const int status = child.WaitForExit()) {
    case 0: return true;
    case 1: return fail(std::string(kHostsHelper) + "拒绝修改HOST文件");
    case 2: return fail(std::string(kHostsHelper) + "无法写入HOST文件");
    case 126: return fail("未输入管理员密码，HOST文件未修改");
    case 127: return fail("未获得管理员授权（没有polkit授权代理，或授权被拒绝）");
    default: return fail("pkexec异常结束（状态" + std::to_string(status) + "）");
  }
}

}  // namespace Kestrilon::Assistant
