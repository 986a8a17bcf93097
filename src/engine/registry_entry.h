#pragma once
// Private to engine/: reading the registry the way the registry, COM and policy items do.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace Kestrilon::Assistant {

// KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY: what the items open their keys with.
inline constexpr uint32_t kReadWriteAccess = 0x2001F;

// A key path of the configuration: "ROOT\sub\key". The root is HKLM/HKEY_LOCAL_MACHINE,
// HKCU/HKEY_CURRENT_USER or HKCR/HKEY_CLASSES_ROOT in any case; any other root means HKCU. False when the
// text has no backslash (it names no key).
bool SplitKeyPath(std::string_view text, Platform::RegistryRoot& root, std::u16string& subKey);

// The C runtime's atoi: leading blanks, an optional sign, digits up to the first other character; a text
// that is no number gives 0. Never fails; the number wraps modulo 2^32 instead of overflowing.
uint32_t ParseAtoi(std::string_view text);

// Hexadecimal digit pairs from the start, stopping at the first pair that is not two hex digits; a last
// lone digit is ignored.
std::vector<uint8_t> DecodeHexPairs(std::string_view text);

// The REG_DWORD `name` of HKCU\subKey is present and not 0 (a policy in force).
bool IsPolicyValueSet(std::u16string_view subKey, std::u16string_view name);
// Clears such a policy: 2 when it is not in force or was deleted, -2 when deleting failed.
int32_t ClearPolicyValue(std::u16string_view subKey, std::u16string_view name);

// Reads a REG_DWORD whose data are exactly four bytes; another kind fails with ERROR_INVALID_PARAMETER.
int32_t ReadDword(const Platform::RegistryKey& key, std::u16string_view name, uint32_t& value);
// Reads a REG_SZ or REG_EXPAND_SZ into a buffer of `maxUnits` UTF-16 units, terminator included: longer
// strings fail with ERROR_MORE_DATA, other kinds with ERROR_INVALID_PARAMETER. `kind` is optional.
int32_t ReadBoundedString(const Platform::RegistryKey& key, std::u16string_view name, size_t maxUnits,
                          std::u16string& value, uint32_t* kind = nullptr);

}  // namespace Kestrilon::Assistant
