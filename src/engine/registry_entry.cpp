// Registry reading shared by the registry, COM and policy items.
#include "engine/registry_entry.h"

#include "engine/engine.h"
#include "engine/repair_journal.h"
#include "engine/repair_refusal.h"
#include "platform/text/text.h"

namespace Kestrilon::Assistant {

using namespace Platform;

// Only the first backslash splits: "HKLM\Software\Vendor" gives the root HKLM and the sub key
// "Software\Vendor", later backslashes kept; an empty root name before the slash also falls to
// HKCU.
bool SplitKeyPath(std::string_view text, RegistryRoot& root, std::u16string& subKey) {
  const size_t slash = text.find('\\');
  if (slash == std::string_view::npos) return false;
  const std::string_view rootName = text.substr(0, slash);
  if (EqualsIgnoreCase(rootName, "HKLM") || EqualsIgnoreCase(rootName, "HKEY_LOCAL_MACHINE"))
    root = HKEY_LOCAL_MACHINE;
  else if (EqualsIgnoreCase(rootName, "HKCR") || EqualsIgnoreCase(rootName, "HKEY_CLASSES_ROOT"))
    root = HKEY_CLASSES_ROOT;
  else
    root = HKEY_CURRENT_USER;
  subKey = ToUtf16(text.substr(slash + 1));
  return true;
}

uint32_t ParseAtoi(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  uint32_t value = 0;
  // Unsigned arithmetic wraps, so long digit runs keep only the low 32 bits.
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
  // A minus negates modulo 2^32: "-1" gives 1, then 0u - 1 = 4294967295.
  return negative ? 0u - value : value;
}

std::vector<uint8_t> DecodeHexPairs(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  // The pos + 1 bound drops a trailing lone digit: "abc" gives {0xab}; "0aFz" stops at "Fz" and
  // gives {0x0a}.
  for (size_t pos = 0; pos + 1 < text.size(); pos += 2) {
    const int high = digit(text[pos]);
    const int low = digit(text[pos + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

int32_t ReadDword(const RegistryKey& key, std::u16string_view name, uint32_t& value) {
  uint32_t kind = REG_NONE;
  uint8_t data[4] = {};
  uint32_t size = sizeof data;
  // QueryValue rewrites size with the byte count it stored, which the check below uses.
  const int32_t error = key.QueryValue(name, &kind, data, &size);
  if (error != ERROR_SUCCESS) return error;
  if (kind != REG_DWORD || size != sizeof data) return ERROR_INVALID_PARAMETER;
  // The four bytes are read little-endian: {0x01, 0x02, 0x00, 0x00} gives 513.
  value = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
  return ERROR_SUCCESS;
}

int32_t ReadBoundedString(const RegistryKey& key, std::u16string_view name, size_t maxUnits,
                          std::u16string& value, uint32_t* kind) {
  uint32_t type = REG_NONE;
  // The buffer holds maxUnits UTF-16 units in bytes; a value that does not fit fails in
  // QueryValue.
  std::vector<uint8_t> data(maxUnits * sizeof(char16_t));
  uint32_t size = static_cast<uint32_t>(data.size());
  const int32_t error = key.QueryValue(name, &type, data.data(), &size);
  if (error != ERROR_SUCCESS) return error;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  // Only the size bytes QueryValue reported are decoded, not the whole buffer.
  value = DecodeRegString(data.data(), size);
  if (kind) *kind = type;
  return ERROR_SUCCESS;
}

PolicyValue ReadPolicyValue(std::u16string_view subKey, std::u16string_view name) {
  RegistryKey key;
  uint32_t value = 0;
  // A failed open flows into the same classification, so a missing key reads as a missing value.
  int32_t error = RegistryKey::Open(HKEY_CURRENT_USER, subKey, KEY_QUERY_VALUE, key);
  if (error == ERROR_SUCCESS) error = ReadDword(key, name, value);
  // Any nonzero DWORD is in force; a zero DWORD counts as not set.
  if (error == ERROR_SUCCESS) return {value != 0 ? PolicyValue::State::Set : PolicyValue::State::NotSet, 0};
  // Missing, or a value of another kind (which the system does not take as the policy either).
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_PARAMETER) return {};
  return {PolicyValue::State::Unreadable, error};
}

bool IsPolicyValueSet(std::u16string_view subKey, std::u16string_view name) {
  // Unreadable counts as set here, so a check never reports a policy lifted that it could not
  // read.
  return ReadPolicyValue(subKey, name).state != PolicyValue::State::NotSet;
}

std::string DescribePolicyValue(std::u16string_view subKey, std::u16string_view name) {
  const PolicyValue policy = ReadPolicyValue(subKey, name);
  // The label names the key and the value, e.g. "HKCU\sub name".
  const std::string value = "HKCU\\" + ToUtf8(subKey) + " " + ToUtf8(name);
  switch (policy.state) {
    case PolicyValue::State::NotSet: return {};
    case PolicyValue::State::Set: return value + " is set";
    case PolicyValue::State::Unreadable: return value + " cannot be read (error " + std::to_string(policy.error) + ")";
  }
  // Reached only for a state outside the three handled.
  return {};
}

int32_t ClearPolicyValue(std::u16string_view subKey, std::u16string_view name) {
  const PolicyValue policy = ReadPolicyValue(subKey, name);
  if (policy.state == PolicyValue::State::NotSet) return kPass;
  const JournalTarget value = RegistryValueTarget(HKEY_CURRENT_USER, subKey, 0, name);
  // An unreadable policy is refused before anything is journaled, since the journal cannot hold a
  // state it cannot read.
  if (policy.state == PolicyValue::State::Unreadable) return RepairFailed(DescribeTarget(value), policy.error);
  // RecordChange writes down the before-state first; the lambda runs only once that succeeded.
  return RecordChange(value, [&] {
    // The rights of this one write, asked for only now that there is something to delete.
    RegistryKey key;
    int32_t error = RegistryKey::Open(HKEY_CURRENT_USER, subKey, KEY_SET_VALUE, key);
    if (error == ERROR_SUCCESS) error = key.DeleteValue(name);
    // A delete that fails leaves the value as found, so RecordChange drops the journal entry for
    // it.
    return error == ERROR_SUCCESS ? kPass : RepairFailed(DescribeTarget(value), error);
  });
}

}  // namespace Kestrilon::Assistant
