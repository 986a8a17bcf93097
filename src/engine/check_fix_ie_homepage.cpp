// "iehomepage": the policy that locks the browser's home page. The group has no entries; the check and
// repair concern the policy value alone, read with read rights only: a policy that is set and readable
// is set, and a repair the system refuses fails, saying so.
#include "engine/engine.h"
#include "engine/item_classes.h"
#include "engine/registry_entry.h"

namespace Kestrilon::Assistant {
namespace {

constexpr std::u16string_view kControlPanelPolicies = u"SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
constexpr std::u16string_view kHomepagePolicy = u"Homepage";

class CheckFixIEHomepage final : public ICheckFix {
 public:
  int32_t CheckBegin() override { return IsPolicyValueSet(kControlPanelPolicies, kHomepagePolicy) ? kFail : kPass; }
  int32_t CheckEntry(const ConfigEntry&) override { return kNotSupported; }
  int32_t FixBegin() override { return ClearPolicyValue(kControlPanelPolicies, kHomepagePolicy); }
  int32_t FixEntry(const ConfigEntry&) override { return kNotSupported; }
  Finding DescribeBegin() override {
    std::string found = DescribePolicyValue(kControlPanelPolicies, kHomepagePolicy);
    if (found.empty()) return {};
    return {std::move(found), "the home page not locked"};
  }
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixIEHomepage() { return std::make_unique<CheckFixIEHomepage>(); }

}  // namespace Kestrilon::Assistant
