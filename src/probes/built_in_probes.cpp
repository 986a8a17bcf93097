// The table of built-in probes. A name whose probe has not been built yet has no function and answers
// false, which the page paints as failing.
#include <array>

#include "probes/built_in_probes.h"

namespace Kestrilon::Probes {
namespace {

struct BuiltInProbe {
  std::string_view name;
  bool (*run)(bool checkOnly);
};

// One line per probe.
constexpr std::array kBuiltInProbes{
    BuiltInProbe{"level", &ProbeLevel},
    BuiltInProbe{"cache", &ProbeCache},
    BuiltInProbe{"firewall", &ProbeFirewall},
    BuiltInProbe{"antivirus", &ProbeAntivirus},
    BuiltInProbe{"winupdate", &ProbeWinUpdate},
    BuiltInProbe{"connection", &ProbeConnection},
};

}  // namespace

bool RunBuiltInProbe(std::string_view name, bool checkOnly) {
  for (const BuiltInProbe& probe : kBuiltInProbes)
    if (probe.name == name) return probe.run != nullptr && probe.run(checkOnly);
  return false;
}

}  // namespace Kestrilon::Probes
