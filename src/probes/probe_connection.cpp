// "connection": the machine is connected (an interface besides loopback is up with a route, unless the
// image says otherwise). No repair.
#include "platform/connection/connection.h"
#include "probes/built_in_probes.h"

namespace Kestrilon::Probes {

bool ProbeConnection(bool /*checkOnly*/) { return Platform::InternetGetConnectedState(); }

}  // namespace Kestrilon::Probes
