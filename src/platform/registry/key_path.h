#pragma once
// Key paths as the program names them (private to platform/registry; both systems check them alike).
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace Kestrilon::Platform {

// The root's long name: "HKEY_LOCAL_MACHINE", as reg.exe prints a key.
std::u16string_view RootName(RegistryRoot root);

// Splits "A\B\C" into its components; false for an empty component or one longer than 255 characters.
// A single trailing backslash is allowed.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& components);
// The same as views of `path`, which must outlive them.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>& components);

}  // namespace Kestrilon::Platform
