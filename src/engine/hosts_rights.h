#pragma once
// The system's hosts file for a user who may not write it.
#include <filesystem>
#include <string>
#include <string_view>

namespace Kestrilon::Assistant {

// Replaces the hosts file at `hostsPath` (a host path) with `bytes` in a way that has the rights the
// user lacks: true when it was replaced; false, with the reason said once, when it was not.
bool ReplaceHostsWithRights(const std::filesystem::path& hostsPath, std::string_view bytes);
// Says why the hosts file stays as it is, once in the process's life (every later repair fails the same
// way); false.
bool HostsNotReplaced(const std::string& why);

}  // namespace Kestrilon::Assistant
