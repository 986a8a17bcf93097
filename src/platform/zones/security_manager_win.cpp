// The security manager on Windows: urlmon's IInternetSecurityManager. A manager without SetZoneMapping
// (E_NOTIMPL: Wine's has none) gets the mapping written into the user's ZoneMap keys it reads, as the
// browser's own manager writes them.
#include "platform/zones/zone_keys.h"
#include "platform/zones/zones.h"
#include "platform/win32_com.h"

#include <urlmon.h>

namespace Kestrilon::Platform {
namespace {

template <typename Call>
HRESULT WithSecurityManager(Call call) {
  ComScope com(ComApartment::kMultithreaded);
  if (!com.Usable()) return E_FAIL;
  ComPtr<IInternetSecurityManager> manager;
  const HRESULT hr = ::CoInternetCreateSecurityManager(nullptr, manager.Put(), 0);
  if (FAILED(hr)) return hr;
  return call(*manager.Get());
}

}  // namespace

HRESULT MapUrlToZone(std::u16string_view url, uint32_t& zone, uint32_t flags) {
  const std::wstring wide = ToWide(url);
  return WithSecurityManager([&](IInternetSecurityManager& manager) {
    DWORD mapped = 0;
    const HRESULT hr = manager.MapUrlToZone(wide.c_str(), &mapped, flags);
    if (SUCCEEDED(hr)) zone = mapped;
    return hr;
  });
}

HRESULT SetZoneMapping(uint32_t zone, std::u16string_view pattern, uint32_t flags) {
  const std::wstring wide = ToWide(pattern);
  const HRESULT hr = WithSecurityManager([&](IInternetSecurityManager& manager) {
    return manager.SetZoneMapping(zone, wide.c_str(), flags);
  });
  if (hr == E_NOTIMPL) return ZoneKeys::SetZoneMappingInKeys(zone, pattern, flags);
  return hr;
}

}  // namespace Kestrilon::Platform
