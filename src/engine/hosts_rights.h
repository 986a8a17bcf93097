#pragma once
// The system's hosts file for a user who may not write it.
#include <filesystem>
#include <string>
#include <string_view>

namespace Kestrilon::Assistant {

// Replaces the hosts file at `hostsPath` (a host path) with `bytes` in a way that has the rights the
// user lacks: true when it was replaced; false, with why in words for the customer, when it was not.
bool ReplaceHostsWithRights(const std::filesystem::path& hostsPath, std::string_view bytes, std::string& why);

}  // namespace Kestrilon::Assistant
