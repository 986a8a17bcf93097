// The security-centre probes: registered products, the firewall policy and automatic updates.
#include "platform/registry/registry.h"
#include "platform/seccenter/seccenter.h"
#include "platform/seccenter/seccenter_internal.h"

namespace Kestrilon::Platform {
namespace {

constexpr std::u16string_view kFirewallPolicy =
    u"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";
// The profiles a machine outside any domain has; the first is the current one.
constexpr std::u16string_view kFirewallProfiles[] = {u"StandardProfile", u"PublicProfile", u"DomainProfile"};
constexpr std::u16string_view kAutoUpdateLocal =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update";
constexpr std::u16string_view kAutoUpdatePolicy = u"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
constexpr std::u16string_view kCurrentVersion = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The operating system's own components read the native (64-bit) registry view.
constexpr uint32_t kNative = KEY_WOW64_64KEY;

// Windows 8 and later (CurrentMajorVersionNumber exists from Windows 10 on; CurrentVersion says 6.2+).
bool IsWindows8OrLater() {
  RegistryKey key;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, kCurrentVersion, KEY_READ | kNative, key) != ERROR_SUCCESS) return false;
  uint32_t major = 0;
  if (key.GetDword(u"CurrentMajorVersionNumber", major) == ERROR_SUCCESS) return major >= 10;
  std::u16string version;
  if (key.GetString(u"CurrentVersion", version) != ERROR_SUCCESS) return false;
  return version >= u"6.2" && version.size() >= 3;
}

}  // namespace

HRESULT IsFirewallPolicyEnabled(bool& enabled) {
  RegistryKey profile;
  int32_t result = RegistryKey::Open(HKEY_LOCAL_MACHINE,
                                     std::u16string(kFirewallPolicy) + u"\\" + std::u16string(kFirewallProfiles[0]),
                                     KEY_READ | kNative, profile);
  uint32_t value = 0;
  if (result == ERROR_SUCCESS) result = profile.GetDword(u"EnableFirewall", value);
  if (result != ERROR_SUCCESS) return HResultFromWin32(result);
  enabled = value != 0;
  return S_OK;
}

int32_t SetFirewallEnabled(bool enabled) {
  bool any = false;
  for (std::u16string_view name : kFirewallProfiles) {
    RegistryKey profile;
    if (RegistryKey::Open(HKEY_LOCAL_MACHINE, std::u16string(kFirewallPolicy) + u"\\" + std::u16string(name),
                          KEY_ALL_ACCESS | kNative, profile) != ERROR_SUCCESS)
      continue;
    if (int32_t result = profile.SetDword(u"EnableFirewall", enabled ? 1 : 0); result != ERROR_SUCCESS) return result;
    any = true;
  }
  return any ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

HRESULT ReadAutoUpdateNotificationLevel(int32_t& level) {
  RegistryKey policy;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, kAutoUpdatePolicy, KEY_READ | kNative, policy) == ERROR_SUCCESS) {
    uint32_t value = 0;
    if (policy.GetDword(u"NoAutoUpdate", value) == ERROR_SUCCESS && value != 0) {
      level = 1;
      return S_OK;
    }
    // 5 lets the local administrator choose: the local setting below decides.
    if (policy.GetDword(u"AUOptions", value) == ERROR_SUCCESS && value >= 2 && value <= 4) {
      level = static_cast<int32_t>(value);
      return S_OK;
    }
  }
  RegistryKey local;
  uint32_t value = 0;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, kAutoUpdateLocal, KEY_READ | kNative, local) == ERROR_SUCCESS &&
      local.GetDword(u"AUOptions", value) == ERROR_SUCCESS) {
    level = value <= 4 ? static_cast<int32_t>(value) : 0;
    return S_OK;
  }
  // Without a setting, Windows 8 and later install on schedule; earlier versions are not configured.
  level = IsWindows8OrLater() ? 4 : 0;
  return S_OK;
}

int32_t SetAutoUpdateNotificationLevel(int32_t level) {
  if (level < 0 || level > 4) return ERROR_INVALID_PARAMETER;
  if (IsWindows10OrLater()) return ERROR_NOT_SUPPORTED;  // group policy alone decides there
  RegistryKey local;
  int32_t result = RegistryKey::Create(HKEY_LOCAL_MACHINE, kAutoUpdateLocal, KEY_QUERY_VALUE | KEY_SET_VALUE | kNative, local);
  if (result == ERROR_SUCCESS) result = local.SetDword(u"AUOptions", static_cast<uint32_t>(level));
  if (result != ERROR_SUCCESS) return result;
  // A group policy decides over the setting, and is the machine's administrators' to change.
  int32_t now = -1;
  return Succeeded(ReadAutoUpdateNotificationLevel(now)) && now == level ? ERROR_SUCCESS : ERROR_ACCESS_DISABLED_BY_POLICY;
}

int32_t SeedSecurityCenterDefaults(uint32_t majorVersion) {
  const bool vistaOrLater = majorVersion >= 6;
  std::vector<std::u16string_view> namespaces = {kSecurityCenter};
  if (vistaOrLater) namespaces.push_back(kSecurityCenter2);
  for (std::u16string_view nameSpace : namespaces) {
    for (std::u16string_view className : {u"AntiVirusProduct", u"FirewallProduct"}) {
      RegistryKey key;
      std::u16string path = std::u16string(kWmiRepositoryKey) + u"\\" + std::u16string(nameSpace) + u"\\" +
                            std::u16string(className);
      if (int32_t result = RegistryKey::Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, key); result) return result;
    }
  }
  // XP SP2 has the standard and domain profiles; Vista added the public one. The firewall starts on.
  for (std::u16string_view name : kFirewallProfiles) {
    if (!vistaOrLater && name == u"PublicProfile") continue;
    RegistryKey profile;
    if (int32_t result = RegistryKey::Create(HKEY_LOCAL_MACHINE,
                                             std::u16string(kFirewallPolicy) + u"\\" + std::u16string(name),
                                             KEY_ALL_ACCESS | kNative, profile);
        result)
      return result;
    if (int32_t result = profile.SetDword(u"EnableFirewall", 1); result) return result;
  }
  // Before Windows 8 a fresh installation asks the user and usually installs automatically; later ones
  // always do, with nothing to store.
  if (majorVersion < 10) {
    RegistryKey local;
    if (int32_t result = RegistryKey::Create(HKEY_LOCAL_MACHINE, kAutoUpdateLocal, KEY_ALL_ACCESS | kNative, local);
        result)
      return result;
    if (int32_t result = local.SetDword(u"AUOptions", 4); result) return result;
  }
  return ERROR_SUCCESS;
}

}  // namespace Kestrilon::Platform
