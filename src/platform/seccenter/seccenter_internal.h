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

// The properties of one object key (its values that parse as "KIND:VALUE"), names as written.
std::map<std::u16string, WmiValue> ReadProperties(const RegistryKey& objectKey);

}  // namespace Kestrilon::Platform
