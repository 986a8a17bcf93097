// On Windows the assistant runs with an administrator's rights, which the hosts file needs: a user
// without them has no other way to replace it.
#include "engine/hosts_rights.h"

namespace Kestrilon::Assistant {

bool ReplaceHostsWithRights(const std::filesystem::path& hostsPath, std::string_view) {
  return HostsNotReplaced("this user may not write " + hostsPath.string() + ": the assistant needs an administrator's rights");
}

}  // namespace Kestrilon::Assistant
