// "compatibility": the bank's sites on the browser's Compatibility View list. Each entry's text is a site
// name as the list stores it ("bank.example"); no attributes. The all-sites switch, read by the group's
// check, makes every entry pass; the repair uses the flag of the last check, which the dispatcher always
// runs first.
#include "engine/engine.h"
#include "engine/item_classes.h"
#include "engine/repair_journal.h"
#include "platform/text/text.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Assistant {
namespace {

// Where the browser keeps the user's list (the one the repair adds to), on Windows as in the image.
constexpr std::u16string_view kUserListKey = u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData";
constexpr std::u16string_view kUserListValue = u"UserFilter";

class CheckFixCompatibilityView final : public ICheckFix {
 public:
  int32_t CheckBegin() override {
    allSites_ = Platform::IsAllSitesCompatibilityMode();
    return kPass;
  }

  int32_t CheckEntry(const ConfigEntry& entry) override {
    if (allSites_) return kPass;
    return Platform::IsInCompatibilityList(Platform::ToUtf16(entry.text)) ? kPass : kFail;
  }

  Finding DescribeEntry(const ConfigEntry& entry) override {
    if (Platform::IsAllSitesCompatibilityMode() || Platform::IsInCompatibilityList(Platform::ToUtf16(entry.text)))
      return {"on the Compatibility View list", "on the Compatibility View list"};
    return {"not on the Compatibility View list", "on the Compatibility View list"};
  }

  int32_t FixEntry(const ConfigEntry& entry) override {
    if (allSites_) return kPass;
    return RecordChange(RegistryValueTarget(Platform::HKEY_CURRENT_USER, kUserListKey, 0, kUserListValue), [&] {
      return Platform::AddToCompatibilityList(Platform::ToUtf16(entry.text)) ? kPass : kFail;
    });
  }

 private:
  bool allSites_ = false;  // every site is shown in compatibility mode
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixCompatibilityView() { return std::make_unique<CheckFixCompatibilityView>(); }

}  // namespace Kestrilon::Assistant
