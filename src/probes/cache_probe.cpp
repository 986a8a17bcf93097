// cache: nothing to check; the repair clears the TLS session state, then the URL cache and history,
// and says so once. The row passes whatever the cleaning reported.
#include "host/host.h"
#include "platform/inetcache/inetcache.h"
#include "probes/built_in_probes.h"

namespace Kestrilon::Probes {

bool ProbeCache(bool checkOnly) {
  if (checkOnly) return true;
  Platform::ClearSslState();
  Platform::ClearUrlCache();
  UI::ShowMessage(std::u16string(u"清理结束"), std::u16string(u"完成"), UI::IDS_APP_TITLE, UI::kIconInformation);
  return true;
}

}  // namespace Kestrilon::Probes
