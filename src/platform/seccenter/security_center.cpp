// The security-centre probes over WMI: the registered products of the newest namespace the machine has.
#include "platform/seccenter/seccenter.h"
#include "platform/seccenter/seccenter_internal.h"

namespace Kestrilon::Platform {
namespace {

// Exact, case-sensitive comparison; ListProducts only passes the two namespace constants, so this
// is true exactly when the first connect succeeded.
bool IsVersion2(std::u16string_view nameSpace) { return nameSpace == kSecurityCenter2; }

HRESULT ListProducts(ProductClass productClass, std::vector<SecurityProduct>& list,
                     const ShowMessageFunction& showMessage) {
  list.clear();
  WmiSession session;
  // The newer namespace is tried first; only if connecting to it fails is the older one tried, and
  // that second failure is what the caller gets.
  std::u16string_view nameSpace = kSecurityCenter2;
  HRESULT result = session.Connect(nameSpace);
  if (Failed(result)) {
    nameSpace = kSecurityCenter;
    result = session.Connect(nameSpace);
    if (Failed(result)) return result;
  }
  result = session.Query(productClass == ProductClass::Firewall ? u"FirewallProduct" : u"AntiVirusProduct");
  if (Failed(result)) return result;
  const bool version2 = IsVersion2(nameSpace);
  // ForEach's result is the function's result, so a class with no objects returns its WBEM_S_FALSE
  // with the list left empty.
  return session.ForEach([&](CEasyWMIObject& object) {
    SecurityProduct product;
    if (version2) {
      // Traced with productState 0x61100: 0x61100 & 0x1000 is 0x1000, so enabled; the low byte
      // 0x00 makes an antivirus upToDate. Firewalls never set upToDate here.
      const int64_t state = object.GetProductState(showMessage);
      product.enabled = (state & 0x1000) != 0;
      if (productClass == ProductClass::Antivirus) product.upToDate = (state & 0xFF) == 0;
    } else if (productClass == ProductClass::Firewall) {
      product.enabled = object.GetBool(u"Enabled");
    } else {
      // The older namespace keeps separate booleans read through GetBool, so a missing or non-Bool
      // property reads as false.
      product.enabled = object.GetBool(u"onAccessScanningEnabled");
      product.upToDate = object.GetBool(u"productUptoDate");
    }
    list.push_back(product);
  });
}

}  // namespace

HRESULT ListFirewallProducts(std::vector<SecurityProduct>& list, const ShowMessageFunction& showMessage) {
  return ListProducts(ProductClass::Firewall, list, showMessage);
}

HRESULT ListAntivirusProducts(std::vector<SecurityProduct>& list, const ShowMessageFunction& showMessage) {
  return ListProducts(ProductClass::Antivirus, list, showMessage);
}

bool IsWindows10OrLater() {
  RegistryKey key;
  uint32_t major = 0;
  return RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                           KEY_QUERY_VALUE | KEY_WOW64_64KEY, key) == ERROR_SUCCESS &&
         key.GetDword(u"CurrentMajorVersionNumber", major) == ERROR_SUCCESS && major >= 10;
}

bool IsAutoUpdateEnabled() {
  int32_t level = 0;
  // A failed read or a level below 2 gives false.
  return Succeeded(ReadAutoUpdateNotificationLevel(level)) && level >= 2;
}

}  // namespace Kestrilon::Platform
