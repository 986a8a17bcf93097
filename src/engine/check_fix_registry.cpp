// "registry": a registry value the bank needs. Reads the entry's text (ROOT\key path), type (reg_dword,
// reg_sz, reg_binary, anything else: the value only has to exist), name, value, mask (reg_dword) and bit.
// The group is refused while the registry-tools policy forbids registry editing; its repair lifts it.
// The check reads with read rights only (a right value under a key the user may only read is right);
// the repair asks for the rights to write only for a value it writes.
#include <cstring>

#include "engine/engine.h"
#include "engine/item_classes.h"
#include "engine/registry_entry.h"
#include "engine/repair_journal.h"
#include "engine/repair_refusal.h"
#include "platform/registry/reg_file.h"
#include "platform/text/text.h"

namespace Kestrilon::Assistant {
namespace {

using namespace Platform;

constexpr std::u16string_view kSystemPolicies = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr std::u16string_view kRegistryToolsPolicy = u"Disableregistrytools";
constexpr size_t kMaxStringUnits = 512;  // terminator included
constexpr uint32_t kMaxValueBytes = 4096;

enum class ValueKind { Dword, String, Binary, Existence };

struct RegistryEntry {
  bool named = false;  // the text names a key
  RegistryRoot root = HKEY_CURRENT_USER;
  std::u16string subKey;
  ValueKind kind = ValueKind::Existence;
  std::u16string name;
  const std::string* value = nullptr;
  uint32_t mask = 0xFFFFFFFF;
};

RegistryEntry Parse(const ConfigEntry& entry) {
  RegistryEntry parsed;
  parsed.named = SplitKeyPath(entry.text, parsed.root, parsed.subKey);
  const std::string& type = entry.Attribute("type");
  if (type == "reg_dword") parsed.kind = ValueKind::Dword;
  else if (type == "reg_sz") parsed.kind = ValueKind::String;
  else if (type == "reg_binary") parsed.kind = ValueKind::Binary;
  parsed.name = ToUtf16(entry.Attribute("name"));
  parsed.value = &entry.Attribute("value");
  if (const std::string& mask = entry.Attribute("mask"); !mask.empty()) parsed.mask = ParseAtoi(mask);
  return parsed;
}

// The entry's key, for reading; or for the repair's write, created when it is missing.
int32_t OpenKey(const RegistryEntry& parsed, const Wow64View& view, bool write, RegistryKey& key) {
  if (!parsed.named) return ERROR_FILE_NOT_FOUND;
  const uint32_t access = view.RegistryAccess(write ? KEY_QUERY_VALUE | KEY_SET_VALUE : KEY_QUERY_VALUE);
  int32_t error = RegistryKey::Open(parsed.root, parsed.subKey, access, key);
  if (error == ERROR_FILE_NOT_FOUND && write) error = RegistryKey::Create(parsed.root, parsed.subKey, access, key);
  return error;
}

// The binary value (at most 4,096 bytes, kind REG_BINARY).
int32_t ReadBinary(const RegistryKey& key, std::u16string_view name, std::vector<uint8_t>& bytes) {
  uint32_t kind = REG_NONE;
  bytes.resize(kMaxValueBytes);
  uint32_t size = kMaxValueBytes;
  const int32_t error = key.QueryValue(name, &kind, bytes.data(), &size);
  if (error != ERROR_SUCCESS) return error;
  if (kind != REG_BINARY) return ERROR_INVALID_PARAMETER;
  bytes.resize(size);
  return ERROR_SUCCESS;
}

bool IsMissing(int32_t error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Whether the value under the open key is the one the entry wants: 2 or -2.
int32_t Compare(const RegistryEntry& parsed, const RegistryKey& key) {
  switch (parsed.kind) {
    case ValueKind::Dword: {
      uint32_t stored = 0;
      if (ReadDword(key, parsed.name, stored) != ERROR_SUCCESS) return kFail;
      return (stored & parsed.mask) == (ParseAtoi(*parsed.value) & parsed.mask) ? kPass : kFail;
    }
    case ValueKind::String: {
      std::u16string stored;
      if (ReadBoundedString(key, parsed.name, kMaxStringUnits, stored) != ERROR_SUCCESS) return kFail;
      return stored == ToUtf16(*parsed.value) ? kPass : kFail;
    }
    case ValueKind::Binary: {
      std::vector<uint8_t> stored;
      if (ReadBinary(key, parsed.name, stored) != ERROR_SUCCESS) return kFail;
      return stored == DecodeHexPairs(*parsed.value) ? kPass : kFail;
    }
    case ValueKind::Existence: {
      uint32_t size = 0;
      if (key.QueryValue(parsed.name, nullptr, nullptr, &size) != ERROR_SUCCESS) return kFail;
      return size <= kMaxValueBytes ? kPass : kFail;
    }
  }
  return kFail;
}

class CheckFixRegistry final : public ICheckFix {
 public:
  int32_t CheckBegin() override { return IsPolicyValueSet(kSystemPolicies, kRegistryToolsPolicy) ? kFail : kPass; }

  int32_t CheckEntry(const ConfigEntry& entry) override {
    if (IsSkippedOn32Bit(entry)) return kPass;
    const RegistryEntry parsed = Parse(entry);
    const Wow64View view(entry);
    RegistryKey key;
    if (OpenKey(parsed, view, false, key) != ERROR_SUCCESS) return kFail;
    return Compare(parsed, key);
  }

  int32_t FixBegin() override { return ClearPolicyValue(kSystemPolicies, kRegistryToolsPolicy); }

  Finding DescribeBegin() override {
    std::string found = DescribePolicyValue(kSystemPolicies, kRegistryToolsPolicy);
    if (found.empty()) return {};
    return {std::move(found), "registry editing allowed"};
  }

  // The value's kind and data as stored, against the kind and value configured.
  Finding DescribeEntry(const ConfigEntry& entry) override {
    const RegistryEntry parsed = Parse(entry);
    Finding finding;
    finding.value = entry.Attribute("name");
    finding.wanted = entry.Attribute("type").empty() ? "the value present" : entry.Attribute("type") + " " + *parsed.value;
    if (parsed.kind == ValueKind::Dword && parsed.mask != 0xFFFFFFFF)
      finding.wanted += " (mask " + entry.Attribute("mask") + ")";
    const Wow64View view(entry);
    RegistryKey key;
    if (const int32_t error = OpenKey(parsed, view, false, key); error != ERROR_SUCCESS) {
      if (!parsed.named) finding.found = "the text names no key";
      else if (IsMissing(error)) finding.found = "the key is missing";
      else finding.found = "the key cannot be read (error " + std::to_string(error) + ")";
      return finding;
    }
    uint32_t kind = REG_NONE;
    std::vector<uint8_t> data;
    if (key.QueryValue(parsed.name, &kind, data) != ERROR_SUCCESS) {
      finding.found = "the value is missing";
      return finding;
    }
    finding.found = RegTypeName(kind) + " " + FormatRegValueData(kind, data);
    return finding;
  }

  // No 32-bit skip here: an entry the check skipped holds 2 and is not repaired.
  int32_t FixEntry(const ConfigEntry& entry) override {
    const RegistryEntry parsed = Parse(entry);
    if (!parsed.named) return kFail;
    const Wow64View view(entry);
    if (parsed.kind == ValueKind::Existence) return kFail;  // an existence-only entry has no value to write
    // A value that is right already needs no write, nor the rights to make one.
    if (RegistryKey key; OpenKey(parsed, view, false, key) == ERROR_SUCCESS && Compare(parsed, key) == kPass) return kPass;
    const JournalTarget value = RegistryValueTarget(parsed.root, parsed.subKey, view.RegistryAccess(0), parsed.name);
    return RecordChange(value, [&] {
      RegistryKey key;
      int32_t error = OpenKey(parsed, view, true, key);
      if (error == ERROR_SUCCESS) {
        switch (parsed.kind) {
          case ValueKind::Dword: error = FixDword(key, parsed); break;
          case ValueKind::String: error = FixString(key, parsed); break;
          case ValueKind::Binary: error = FixBinary(key, parsed); break;
          case ValueKind::Existence: break;
        }
      }
      return error == ERROR_SUCCESS ? kPass : RepairFailed(DescribeTarget(value), error);
    });
  }

 private:
  // Each writes the entry's value into the key opened for writing: ERROR_SUCCESS, or why not (a value of
  // another kind, or one too long to read, stays as it is: ERROR_INVALID_PARAMETER, ERROR_MORE_DATA).
  static int32_t FixDword(RegistryKey& key, const RegistryEntry& parsed) {
    const uint32_t wanted = ParseAtoi(*parsed.value);
    uint32_t stored = 0;
    const int32_t error = ReadDword(key, parsed.name, stored);
    uint32_t written = wanted;  // a missing value is written unmasked
    if (error == ERROR_SUCCESS) {
      if ((stored & parsed.mask) == (wanted & parsed.mask)) return ERROR_SUCCESS;
      written = (wanted & parsed.mask) | (stored & ~parsed.mask);
    } else if (!IsMissing(error)) {
      return error;  // another kind of value, or the read failed
    }
    return key.SetDword(parsed.name, written);
  }

  static int32_t FixString(RegistryKey& key, const RegistryEntry& parsed) {
    const std::u16string wanted = ToUtf16(*parsed.value);
    std::u16string stored;
    const int32_t error = ReadBoundedString(key, parsed.name, kMaxStringUnits, stored);
    if (error == ERROR_SUCCESS && stored == wanted) return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS && !IsMissing(error)) return error;  // another kind, or too long to read
    return key.SetString(parsed.name, wanted, REG_SZ);
  }

  static int32_t FixBinary(RegistryKey& key, const RegistryEntry& parsed) {
    const std::vector<uint8_t> wanted = DecodeHexPairs(*parsed.value);
    std::vector<uint8_t> stored;
    const int32_t error = ReadBinary(key, parsed.name, stored);
    if (error == ERROR_SUCCESS && stored == wanted) return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS && !IsMissing(error)) return error;
    return key.SetValue(parsed.name, REG_BINARY, wanted.data(), static_cast<uint32_t>(wanted.size()));
  }
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixRegistry() { return std::make_unique<CheckFixRegistry>(); }

}  // namespace Kestrilon::Assistant
