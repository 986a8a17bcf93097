#pragma once
// Private to engine/: reading the registry the way the registry, COM and policy items do.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace Kestrilon::Assistant {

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

// A policy: the REG_DWORD `name` of HKCU\subKey, in force when present and not 0. It is read with read
// rights only, as a user may read the policies an administrator set but not change them.
struct PolicyValue {
  enum class State { NotSet, Set, Unreadable };
  State state = State::NotSet;
  int32_t error = 0;  // why it could not be read (Unreadable)
};
PolicyValue ReadPolicyValue(std::u16string_view subKey, std::u16string_view name);
// In force, or there and unreadable: a check cannot show such a policy lifted.
bool IsPolicyValueSet(std::u16string_view subKey, std::u16string_view name);
// What the check found of the policy; empty when it is not in force.
std::string DescribePolicyValue(std::u16string_view subKey, std::u16string_view name);
// Clears such a policy: 2 when it is not in force or was deleted; -2, saying why, when it cannot be read
// or deleting it was refused.
int32_t ClearPolicyValue(std::u16string_view subKey, std::u16string_view name);

// Reads a REG_DWORD whose data are exactly four bytes; another kind fails with ERROR_INVALID_PARAMETER.
int32_t ReadDword(const Platform::RegistryKey& key, std::u16string_view name, uint32_t& value);
// Reads a REG_SZ or REG_EXPAND_SZ into a buffer of `maxUnits` UTF-16 units, terminator included: longer
// strings fail with ERROR_MORE_DATA, other kinds with ERROR_INVALID_PARAMETER. `kind` is optional.
int32_t ReadBoundedString(const Platform::RegistryKey& key, std::u16string_view name, size_t maxUnits,
                          std::u16string& value, uint32_t* kind = nullptr);

}  // namespace Kestrilon::Assistant
