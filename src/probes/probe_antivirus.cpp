// "antivirus": a registered antivirus product that is on and up to date. No repair.
#include <vector>

#include "platform/seccenter/seccenter.h"
#include "probes/built_in_probes.h"
#include "probes/security_message.h"

namespace Kestrilon::Probes {

bool ProbeAntivirus(bool /*checkOnly*/) {
  std::vector<Platform::SecurityProduct> products;
  if (Platform::Failed(Platform::ListAntivirusProducts(products, ShowSecurityCenterMessage)) || products.empty())
    return false;
  for (const Platform::SecurityProduct& product : products)
    if (product.enabled && product.upToDate) return true;
  return false;
}

}  // namespace Kestrilon::Probes
