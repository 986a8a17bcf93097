#pragma once
// Pieces shared by the files of platform/seccenter.
#include <map>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/seccenter/seccenter.h"

namespace Kestrilon::Platform {

// Below HKLM: the image's WMI repository, one key per namespace component.
inline constexpr std::u16string_view kWmiRepositoryKey = u"SYSTEM\\KestrilonImage\\WMI";

// Windows 10 and later, by the CurrentMajorVersionNumber Windows keeps from Windows 10 on (whatever
// version GetVersionExW tells a program without Windows 10 in its manifest).
bool IsWindows10OrLater();

// The properties of one object key (its values that parse as "KIND:VALUE"), names as written.
std::map<std::u16string, WmiValue> ReadProperties(const RegistryKey& objectKey);

}  // namespace Kestrilon::Platform
