// "registry": a registry value the bank needs. Reads the entry's text (ROOT\key path), type (reg_dword,
// reg_sz, reg_binary, anything else: the value only has to exist), name, value, mask (reg_dword) and bit.
// The group is refused while the registry-tools policy forbids registry editing; its repair lifts it.
#include <cstring>

#include "engine/engine.h"
#include "engine/item_classes.h"
#include "engine/registry_entry.h"
#include "engine/repair_journal.h"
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

int32_t OpenKey(const RegistryEntry& parsed, const Wow64View& view, bool create, RegistryKey& key) {
  if (!parsed.named) return ERROR_FILE_NOT_FOUND;
  const uint32_t access = view.RegistryAccess(kReadWriteAccess);
  int32_t error = RegistryKey::Open(parsed.root, parsed.subKey, access, key);
  if (error != ERROR_SUCCESS && create) error = RegistryKey::Create(parsed.root, parsed.subKey, access, key);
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

class CheckFixRegistry final : public ICheckFix {
 public:
  int32_t CheckBegin() override { return IsPolicyValueSet(kSystemPolicies, kRegistryToolsPolicy) ? kFail : kPass; }

  int32_t CheckEntry(const ConfigEntry& entry) override {
    if (IsSkippedOn32Bit(entry)) return kPass;
    const RegistryEntry parsed = Parse(entry);
    const Wow64View view(entry);
    RegistryKey key;
    if (OpenKey(parsed, view, false, key) != ERROR_SUCCESS) return kFail;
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

  int32_t FixBegin() override { return ClearPolicyValue(kSystemPolicies, kRegistryToolsPolicy); }

  Finding DescribeBegin() override {
    if (!IsPolicyValueSet(kSystemPolicies, kRegistryToolsPolicy)) return {};
    return {"HKCU\\" + ToUtf8(kSystemPolicies) + " " + ToUtf8(kRegistryToolsPolicy) + " is set",
            "registry editing allowed"};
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
    if (OpenKey(parsed, view, false, key) != ERROR_SUCCESS) {
      finding.found = parsed.named ? "the key is missing" : "the text names no key";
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
    const JournalTarget value = RegistryValueTarget(parsed.root, parsed.subKey, view.RegistryAccess(0), parsed.name);
    return RecordChange(value, [&] {
      RegistryKey key;
      if (OpenKey(parsed, view, true, key) != ERROR_SUCCESS) return kFail;
      switch (parsed.kind) {
        case ValueKind::Dword: return FixDword(key, parsed);
        case ValueKind::String: return FixString(key, parsed);
        case ValueKind::Binary: return FixBinary(key, parsed);
        case ValueKind::Existence: break;  // an existence-only entry has no value to write
      }
      return kFail;
    });
  }

 private:
  static int32_t FixDword(RegistryKey& key, const RegistryEntry& parsed) {
    const uint32_t wanted = ParseAtoi(*parsed.value);
    uint32_t stored = 0;
    const int32_t error = ReadDword(key, parsed.name, stored);
    uint32_t written = wanted;  // a missing value is written unmasked
    if (error == ERROR_SUCCESS) {
      if ((stored & parsed.mask) == (wanted & parsed.mask)) return kPass;
      written = (wanted & parsed.mask) | (stored & ~parsed.mask);
    } else if (!IsMissing(error)) {
      return kFail;  // another kind of value, or the read failed
    }
    return key.SetDword(parsed.name, written) == ERROR_SUCCESS ? kPass : kFail;
  }

  static int32_t FixString(RegistryKey& key, const RegistryEntry& parsed) {
    const std::u16string wanted = ToUtf16(*parsed.value);
    std::u16string stored;
    const int32_t error = ReadBoundedString(key, parsed.name, kMaxStringUnits, stored);
    if (error == ERROR_SUCCESS && stored == wanted) return kPass;
    if (error != ERROR_SUCCESS && !IsMissing(error)) return kFail;  // another kind, or too long to read
    return key.SetString(parsed.name, wanted, REG_SZ) == ERROR_SUCCESS ? kPass : kFail;
  }

  static int32_t FixBinary(RegistryKey& key, const RegistryEntry& parsed) {
    const std::vector<uint8_t> wanted = DecodeHexPairs(*parsed.value);
    std::vector<uint8_t> stored;
    const int32_t error = ReadBinary(key, parsed.name, stored);
    if (error == ERROR_SUCCESS && stored == wanted) return kPass;
    if (error != ERROR_SUCCESS && !IsMissing(error)) return kFail;
    const int32_t written = key.SetValue(parsed.name, REG_BINARY, wanted.data(), static_cast<uint32_t>(wanted.size()));
    return written == ERROR_SUCCESS ? kPass : kFail;
  }
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixRegistry() { return std::make_unique<CheckFixRegistry>(); }

}  // namespace Kestrilon::Assistant
