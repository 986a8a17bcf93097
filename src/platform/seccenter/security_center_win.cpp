// The firewall policy and automatic updates on Windows: the firewall's policy object (INetFwPolicy2) and
// the automatic-updates object (IAutomaticUpdates). A system without them answers their failure (Wine's
// are there but implement none of these calls: E_NOTIMPL).
#include "platform/registry/registry.h"
#include "platform/seccenter/seccenter.h"
#include "platform/seccenter/seccenter_internal.h"
#include "platform/win32_com.h"

#include <initguid.h>
#include <netfw.h>
#include <wuapi.h>

namespace Kestrilon::Platform {
namespace {

constexpr NET_FW_PROFILE_TYPE2 kProfiles[] = {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC};

template <typename Interface, typename Call>
HRESULT WithObject(REFCLSID type, REFIID interfaceId, Call call) {
  ComScope com;
  if (!com.Usable()) return E_FAIL;
  ComPtr<Interface> object;
  const HRESULT hr = ::CoCreateInstance(type, nullptr, CLSCTX_INPROC_SERVER, interfaceId, object.PutVoid());
  if (FAILED(hr)) return hr;
  return call(*object.Get());
}

// The Win32 error a failed HRESULT stands for.
int32_t Win32ErrorOf(HRESULT hr) {
  if (SUCCEEDED(hr)) return ERROR_SUCCESS;
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  return hr == E_NOTIMPL ? ERROR_NOT_SUPPORTED : ERROR_GEN_FAILURE;
}

}  // namespace

HRESULT IsFirewallPolicyEnabled(bool& enabled) {
  return WithObject<INetFwPolicy2>(CLSID_NetFwPolicy2, IID_INetFwPolicy2, [&enabled](INetFwPolicy2& policy) {
    long current = 0;
    HRESULT hr = policy.get_CurrentProfileTypes(&current);
    if (FAILED(hr)) return hr;
    // Several profiles may be current at once (one per network); the first of them counts.
    NET_FW_PROFILE_TYPE2 profile = NET_FW_PROFILE2_PRIVATE;
    for (NET_FW_PROFILE_TYPE2 candidate : kProfiles) {
      if (current & candidate) {
        profile = candidate;
        break;
      }
    }
    VARIANT_BOOL on = VARIANT_FALSE;
    hr = policy.get_FirewallEnabled(profile, &on);
    if (SUCCEEDED(hr)) enabled = on != VARIANT_FALSE;
    return hr;
  });
}

int32_t SetFirewallEnabled(bool enabled) {
  return Win32ErrorOf(WithObject<INetFwPolicy2>(CLSID_NetFwPolicy2, IID_INetFwPolicy2, [enabled](INetFwPolicy2& policy) {
    for (NET_FW_PROFILE_TYPE2 profile : kProfiles) {
      const HRESULT hr = policy.put_FirewallEnabled(profile, enabled ? VARIANT_TRUE : VARIANT_FALSE);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }));
}

HRESULT ReadAutoUpdateNotificationLevel(int32_t& level) {
  return WithObject<IAutomaticUpdates>(CLSID_AutomaticUpdates, IID_IAutomaticUpdates, [&level](IAutomaticUpdates& updates) {
    ComPtr<IAutomaticUpdatesSettings> settings;
    HRESULT hr = updates.get_Settings(settings.Put());
    if (FAILED(hr)) return hr;
    AutomaticUpdatesNotificationLevel value = aunlNotConfigured;
    hr = settings->get_NotificationLevel(&value);
    if (SUCCEEDED(hr)) level = static_cast<int32_t>(value);
    return hr;
  });
}

int32_t SetAutoUpdateNotificationLevel(int32_t level) {
  if (level < 0 || level > 4) return ERROR_INVALID_PARAMETER;
  // Windows 10 and later keep the object but take the level from group policy alone: its save does nothing.
  if (IsWindows10OrLater()) return ERROR_NOT_SUPPORTED;
  const int32_t saved = Win32ErrorOf(
      WithObject<IAutomaticUpdates>(CLSID_AutomaticUpdates, IID_IAutomaticUpdates, [level](IAutomaticUpdates& updates) {
        ComPtr<IAutomaticUpdatesSettings> settings;
        HRESULT hr = updates.get_Settings(settings.Put());
        if (SUCCEEDED(hr)) hr = settings->put_NotificationLevel(static_cast<AutomaticUpdatesNotificationLevel>(level));
        if (SUCCEEDED(hr)) hr = settings->Save();
        return hr;
      }));
  if (saved != ERROR_SUCCESS) return saved;
  // Done only when the level reads back: a group policy decides over the setting (and stays, being the
  // machine's administrators' to change).
  int32_t now = -1;
  return SUCCEEDED(ReadAutoUpdateNotificationLevel(now)) && now == level ? ERROR_SUCCESS : ERROR_ACCESS_DISABLED_BY_POLICY;
}

}  // namespace Kestrilon::Platform
