#pragma once
// The one change the helper makes to the hosts file: the assistant's repair, which only ever takes
// redirects away. A text that adds or alters anything is refused, so that a process of the user cannot
// use a kept authorization to plant a redirect of its own.
#include <string_view>

namespace Kestrilon::HostsHelper {

// Whether `proposed` is `current` with whole lines removed, or with names removed from a line (its address
// and everything else on it byte for byte as it was), every other line unchanged and in order. Line ends
// may differ (CR LF or LF, and the last line may gain or lose its line end).
bool OnlyRemovesFrom(std::string_view current, std::string_view proposed);

}  // namespace Kestrilon::HostsHelper
