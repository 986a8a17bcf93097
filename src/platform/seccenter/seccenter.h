#pragma once
// The machine's protection and network settings the probes ask about: the security centre's firewall
// and antivirus products, the firewall policy, automatic updates and the LAN connection's proxy options.
//
// The security centre is emulated in the machine image. Its WMI namespaces ("ROOT\SecurityCenter" on
// every Windows, "ROOT\SecurityCenter2" from Vista on) and their product objects live in the image's
// registry under HKLM\SYSTEM\KestrilonImage\WMI\<namespace>\<class>\<instance>, one value per property
// holding its VARIANT kind and value as text ("VT_UI4:397568", "VT_BSTR:text", "VT_BOOL:true"), so a
// property can carry any kind a real provider might deliver. The firewall policy, automatic updates and
// proxy options are read where Windows keeps them in the registry. Nothing here changes the machine
// except the Set/Add/Remove functions, which kestrilon-machine and tests use.
//
// On Windows the WMI session, the firewall policy (INetFwPolicy2) and automatic updates (IAutomaticUpdates)
// are the machine's own; a machine without a namespace or object answers the failure the system gives
// (WBEM_E_INVALID_NAMESPACE, E_NOTIMPL, ...). Products are registered there by their makers, so the
// product list, register and remove functions and the image defaults are the image's only.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace Kestrilon::Platform {

// ---- WMI values and objects

// The VARIANT kinds a property may hold (the values Windows gives them).
enum class VariantKind : uint16_t {
  Empty = 0, Null = 1, I2 = 2, I4 = 3, R8 = 5, Bstr = 8, Bool = 11,
  I1 = 16, UI1 = 17, UI2 = 18, UI4 = 19, I8 = 20, UI8 = 21, Int = 22, UInt = 23,
};

struct WmiValue {
  VariantKind kind = VariantKind::Empty;
  int64_t number = 0;   // the integer kinds (as their bits; unsigned kinds zero-extended) and VT_BOOL (-1 or 0)
  std::u16string text;  // VT_BSTR; also the text of a VT_R8
};

// "VT_UI4:397568" <-> value. Integers may be decimal or 0x-hexadecimal; VT_BOOL takes true/false.
std::optional<WmiValue> ParseWmiValue(std::u16string_view text);
std::u16string FormatWmiValue(const WmiValue& value);

// Receives the one message the security-centre probes may show (text, caption); may be empty.
using ShowMessageFunction = std::function<void(std::u16string_view text, std::u16string_view caption)>;

// One result object of a query, valid for the duration of one callback.
class CEasyWMIObject {
 public:
  explicit CEasyWMIObject(std::map<std::u16string, WmiValue> properties) : properties_(std::move(properties)) {}
  // IWbemClassObject::Get; names compare without regard to case. WBEM_E_NOT_FOUND when absent.
  HRESULT Get(std::u16string_view name, WmiValue& value) const;
  // True only for a VT_BOOL holding VARIANT_TRUE (-1).
  bool GetBool(std::u16string_view name) const;
  // "productState" as a signed 64-bit integer, sign- or zero-extended by its kind; 0 when it cannot be
  // read. Another kind shows "Undesired type found" ("Error type") through `showMessage` and gives 0.
  int64_t GetProductState(const ShowMessageFunction& showMessage) const;

 private:
  std::map<std::u16string, WmiValue> properties_;
};

inline constexpr HRESULT WBEM_S_FALSE = 1;
inline constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
inline constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010u);
inline constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);

// A connection to one namespace of the image's WMI and the result set of its last query.
class WmiSession {
 public:
  // Connects to a namespace ("root\\SecurityCenter2"); WBEM_E_INVALID_NAMESPACE when the image's Windows
  // has none of that name.
  HRESULT Connect(std::u16string_view nameSpace);
  // "SELECT * FROM <className>"; WBEM_E_INVALID_CLASS for a class the namespace does not define.
  HRESULT Query(std::u16string_view className);
  // Calls `callback` once per object of the last query: 0 after at least one object, WBEM_S_FALSE when
  // there was none, a failure when nothing was queried.
  HRESULT ForEach(const std::function<void(CEasyWMIObject&)>& callback);

 private:
  std::u16string nameSpace_;
  std::optional<std::vector<std::map<std::u16string, WmiValue>>> results_;
};

// ---- Security-centre products

struct SecurityProduct {
  bool enabled = false;
  bool upToDate = false;  // antivirus products only
};

// Empty `list`, fill it from the newest security-centre namespace the image has, and return a result
// code (negative on failure, 0 or WBEM_S_FALSE for success).
HRESULT ListFirewallProducts(std::vector<SecurityProduct>& list, const ShowMessageFunction& showMessage = {});
HRESULT ListAntivirusProducts(std::vector<SecurityProduct>& list, const ShowMessageFunction& showMessage = {});

enum class ProductClass { Firewall, Antivirus };
inline constexpr std::u16string_view kSecurityCenter = u"ROOT\\SecurityCenter";
inline constexpr std::u16string_view kSecurityCenter2 = u"ROOT\\SecurityCenter2";

// A registered product as kestrilon-machine lists it.
struct RegisteredProduct {
  std::u16string nameSpace;
  ProductClass productClass = ProductClass::Antivirus;
  std::u16string instance;  // the object's key ("{GUID}")
  std::map<std::u16string, WmiValue> properties;
};
std::vector<RegisteredProduct> ListRegisteredProducts();
// Registers a product in `nameSpace` (empty: the newest namespace of the image) with the properties a
// product of that namespace carries when enabled and up to date, `overrides` replacing or adding
// properties; `displayName` is the property "displayName". Win32 error codes (ERROR_FILE_NOT_FOUND when
// the namespace does not exist).
int32_t RegisterSecurityProduct(ProductClass productClass, std::u16string_view displayName,
                                std::u16string_view nameSpace,
                                const std::map<std::u16string, WmiValue>& overrides);
// Removes every product whose displayName is `displayName` (without regard to case); ERROR_FILE_NOT_FOUND
// when there was none.
int32_t RemoveSecurityProduct(std::u16string_view displayName);

// ---- Firewall policy and automatic updates

// The firewall's FirewallEnabled for the current profile (the standard profile: the image's machine is in
// no domain). `enabled` is written only on success.
HRESULT IsFirewallPolicyEnabled(bool& enabled);
// Switches the firewall on or off in every profile of the image's Windows.
int32_t SetFirewallEnabled(bool enabled);

// NotificationLevel of the automatic-updates object: 0 not configured, 1 disabled, 2 notify before
// download, 3 notify before installation, 4 scheduled installation. Group policy first, then the
// machine's setting (AUOptions); without either, Windows 8 and later install on schedule (4) and earlier
// versions are not configured (0).
HRESULT ReadAutoUpdateNotificationLevel(int32_t& level);
// True when automatic updates at least notify (level 2 or more).
bool IsAutoUpdateEnabled();
// Sets the level (0 to 4) as the machine's setting: ERROR_SUCCESS only once the level read back is the one
// set. A group policy (which decides over the setting) stays as it is: then ERROR_ACCESS_DISABLED_BY_POLICY.
// Windows 10 and later take the level from group policy alone (the object's save changes nothing there):
// ERROR_NOT_SUPPORTED. ERROR_INVALID_PARAMETER for another level.
int32_t SetAutoUpdateNotificationLevel(int32_t level);

// ---- The LAN connection's proxy options (WinINet's per-connection options)

inline constexpr uint32_t PROXY_TYPE_DIRECT = 0x1;
inline constexpr uint32_t PROXY_TYPE_PROXY = 0x2;
inline constexpr uint32_t PROXY_TYPE_AUTO_PROXY_URL = 0x4;
inline constexpr uint32_t PROXY_TYPE_AUTO_DETECT = 0x8;

struct ConnectionProxyOptions {
  uint32_t flags = PROXY_TYPE_DIRECT;
  std::string proxyServer;    // "host:port" or "http=host:port;https=host:port"
  std::string bypassList;     // "*.example.test;10.*;<local>"
  std::string autoConfigUrl;  // a proxy auto-configuration script
};

// The signed-in user's LAN options, from HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings:
// ProxyEnable with ProxyServer and ProxyOverride, AutoConfigURL, and automatic detection from the flags of
// Connections\DefaultConnectionSettings. The HTTP client follows the same options.
ConnectionProxyOptions ReadLanProxyOptions();
// True when the LAN connection uses a proxy server or an automatic configuration script; automatic
// detection alone does not count.
bool IsProxyEnabled();

// ---- Defaults of a new image

// Writes the security centre's namespaces (the old one only before Vista), the firewall switched on and
// automatic updates as a fresh installation of that Windows has them. Called by the image builder with its
// registry in scope; majorVersion is the Windows major version (5 for XP).
int32_t SeedSecurityCenterDefaults(uint32_t majorVersion);

}  // namespace Kestrilon::Platform
