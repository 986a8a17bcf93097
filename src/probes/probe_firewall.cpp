// "firewall": the firewall policy's current profile, else a registered firewall product that is on.
// No repair: do_fix answers as do_check.
#include <vector>

#include "platform/seccenter/seccenter.h"
#include "probes/built_in_probes.h"
#include "probes/security_message.h"

namespace Kestrilon::Probes {

bool ProbeFirewall(bool /*checkOnly*/) {
  bool enabled = false;
  if (Platform::Succeeded(Platform::IsFirewallPolicyEnabled(enabled)) && enabled) return true;
  std::vector<Platform::SecurityProduct> products;
  if (Platform::Failed(Platform::ListFirewallProducts(products, ShowSecurityCenterMessage)) || products.empty())
    return false;
  for (const Platform::SecurityProduct& product : products)
    if (product.enabled) return true;
  return false;
}

}  // namespace Kestrilon::Probes
