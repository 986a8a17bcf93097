// A refused repair says so.
#include "engine/repair_refusal.h"

#include <cstdio>

#include "engine/engine.h"
#include "platform/status.h"

namespace Kestrilon::Assistant {

// Turns any failed repair into kFail, and writes a line naming the target to standard error only
// when the error is ERROR_ACCESS_DENIED; other errors fail silently.
int32_t RepairFailed(const std::string& what, int32_t error) {
  if (error == Platform::ERROR_ACCESS_DENIED)
    std::fprintf(stderr, "kestrilon: %s was not repaired: access is denied (the repair needs an administrator's rights)\n",
                 what.c_str());
  return kFail;
}

}  // namespace Kestrilon::Assistant
