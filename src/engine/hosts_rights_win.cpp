// On Windows the assistant runs with an administrator's rights, which the hosts file needs: a user
// without them has no other way to replace it.
#include "engine/hosts_rights.h"

namespace Kestrilon::Assistant {

bool ReplaceHostsWithRights(const std::filesystem::path&, std::string_view, std::string& why) {
  why = "没有修改HOST文件的权限（需要以管理员身份运行）";
  return false;
}

}  // namespace Kestrilon::Assistant
