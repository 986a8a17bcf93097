#pragma once
// Where a key named by a program lives in the store (private to platform/registry).
//
// The 32-bit view of 64-bit Windows keeps its own copy of HKLM\Software under Wow6432Node, except for
// the keys Windows shares between both views (Classes, Clients, Policies, RegisteredApplications,
// Microsoft\SystemCertificates, Microsoft\Windows NT\CurrentVersion\ProfileList). Under Classes (of HKLM, of HKCU and so HKCR) only the COM
// registrations are split: CLSID, DirectShow, Interface, Media Type and MediaFoundation.
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"

namespace Kestrilon::Platform {

// One place in the store: the root token ("HKLM" or "HKU") and the components below it, as views of the
// program's key path, of the user's SID and of the views' own names (all outlive it).
struct StorePath {
  std::string_view rootToken;
  std::vector<std::u16string_view> components;
  std::string Folded() const;  // the store's key path, converted and folded in one pass
};

// The key a program names (root and components as given), in the view asked for. HKCR gives two:
// the user's part (first) and the machine's; every other root gives one.
std::vector<StorePath> MapToStore(RegistryRoot root, const std::vector<std::u16string_view>& logical, bool view32,
                                  std::u16string_view userSid);

// The name reg.exe prints for that key: the root's long name and the components as the view maps them.
std::u16string DisplayName(RegistryRoot root, const std::vector<std::u16string_view>& logical, bool view32);

}  // namespace Kestrilon::Platform
