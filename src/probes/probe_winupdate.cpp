// "winupdate": automatic updates at least notify the user. No repair.
#include "platform/seccenter/seccenter.h"
#include "probes/built_in_probes.h"

namespace Kestrilon::Probes {

bool ProbeWinUpdate(bool /*checkOnly*/) { return Platform::IsAutoUpdateEnabled(); }

}  // namespace Kestrilon::Probes
