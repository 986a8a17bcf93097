#pragma once
// Private to probes/: the built-in probes, one function each, answering whether the row passes (after
// repairing it, without checkOnly, where the probe can repair).
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace Kestrilon::Probes {

bool ProbeLevel(bool checkOnly);
bool ProbeCache(bool checkOnly);
bool ProbeFirewall(bool checkOnly);
bool ProbeAntivirus(bool checkOnly);
bool ProbeWinUpdate(bool checkOnly);
bool ProbeConnection(bool checkOnly);

// The zones whose level is not the recommended one, with both levels (everyZone: each of the three zones).
std::vector<Assistant::EntryFinding> DescribeLevel(bool everyZone = false);

// The probe named `name` (compared exactly); false for any other name and for a probe not built yet.
bool RunBuiltInProbe(std::string_view name, bool checkOnly);

}  // namespace Kestrilon::Probes
