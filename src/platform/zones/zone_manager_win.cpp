// The zone manager on Windows: urlmon's IInternetZoneManager over the machine's own zone keys.
#include <cstring>

#include "platform/zones/zones.h"
#include "platform/win32_com.h"

#include <urlmon.h>

namespace Kestrilon::Platform {
namespace {

// The memcpy calls below move the structure whole between this type and the system's, which is
// only sound while the sizes match.
static_assert(sizeof(::ZONEATTRIBUTES) == sizeof(ZONEATTRIBUTES), "the same structure, byte for byte");

// Runs `call` on a fresh zone manager; the manager's own result, or why there was none.
template <typename Call>
HRESULT WithZoneManager(Call call) {
  // Each call gets its own COM scope and a new manager; when COM cannot be used here, E_FAIL comes
  // back without a manager.
  ComScope com(ComApartment::kMultithreaded);
  if (!com.Usable()) return E_FAIL;
  ComPtr<IInternetZoneManager> manager;
  const HRESULT hr = ::CoInternetCreateZoneManager(nullptr, manager.Put(), 0);
  if (FAILED(hr)) return hr;
  return call(*manager.Get());
}

}  // namespace

HRESULT GetZoneAttributes(uint32_t zone, ZONEATTRIBUTES& attributes) {
  if (attributes.cbSize != sizeof(ZONEATTRIBUTES)) return E_INVALIDARG;
  return WithZoneManager([&](IInternetZoneManager& manager) {
    ::ZONEATTRIBUTES system;
    // Copied in whole, so cbSize and the caller's fields reach the system manager.
    std::memcpy(&system, &attributes, sizeof system);
    const HRESULT hr = manager.GetZoneAttributes(zone, &system);
    // Copied back only on success; on failure the caller's structure is left unchanged.
    if (SUCCEEDED(hr)) std::memcpy(static_cast<void*>(&attributes), &system, sizeof system);
    return hr;
  });
}

HRESULT SetZoneAttributes(uint32_t zone, const ZONEATTRIBUTES& attributes) {
  if (attributes.cbSize != sizeof(ZONEATTRIBUTES)) return E_INVALIDARG;
  return WithZoneManager([&](IInternetZoneManager& manager) {
    ::ZONEATTRIBUTES system;
    std::memcpy(&system, &attributes, sizeof system);
    return manager.SetZoneAttributes(zone, &system);
  });
}

HRESULT CopyTemplatePoliciesToZone(uint32_t templateLevel, uint32_t zone, uint32_t reserved) {
  return WithZoneManager([&](IInternetZoneManager& manager) {
    // The template level, zone and reserved value all go to the system manager unchecked.
    return manager.CopyTemplatePoliciesToZone(templateLevel, zone, reserved);
  });
}

}  // namespace Kestrilon::Platform
