// "clsid": a browser control that must be registered, be the expected file and not be disabled by the
// user. Reads the entry's text (the class id with braces), bit, version, md5 and sha1. The repair can
// only switch a disabled control back on; a missing control is installed by its software item.
#include "engine/engine.h"
#include "engine/item_classes.h"
#include "engine/registry_entry.h"
#include "engine/repair_journal.h"
#include "engine/repair_refusal.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"

namespace Kestrilon::Assistant {
namespace {

using namespace Platform;

constexpr std::u16string_view kAddOnSettings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings";
constexpr size_t kMaxPathUnits = 260;  // terminator included
constexpr uint32_t kDisabledFlag = 1;

struct ComEntry {
  std::u16string clsid;
  // A class id names one key: an empty text or one holding a backslash would reach other keys (and the
  // repair deletes the key it names).
  bool valid = false;
};

ComEntry Parse(const ConfigEntry& entry) {
  ComEntry parsed;
  parsed.clsid = ToUtf16(entry.text);
  parsed.valid = !parsed.clsid.empty() && parsed.clsid.find(u'\\') == std::u16string::npos;
  return parsed;
}

// The server path as the file system knows it: a REG_EXPAND_SZ path ("%SystemRoot%\...") expanded and
// stripped of enclosing quotes; a REG_SZ path as stored.
std::u16string ServerPath(const std::u16string& stored, uint32_t kind) {
  if (kind != REG_EXPAND_SZ) return stored;
  std::u16string path = ExpandEnvironmentStrings(stored);
  if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"') path = path.substr(1, path.size() - 2);
  return path;
}

int32_t CheckControl(const ConfigEntry& entry, const ComEntry& parsed) {
  if (IsSkippedOn32Bit(entry)) return kPass;
  if (!parsed.valid) return kFail;
  const Wow64View view(entry);
  const uint32_t access = view.RegistryAccess(KEY_READ);
  RegistryKey server;
  if (RegistryKey::Open(HKEY_CLASSES_ROOT, u"CLSID\\" + parsed.clsid + u"\\InprocServer32", access, server) !=
      ERROR_SUCCESS)
    return kFail;
  std::u16string stored;
  uint32_t kind = REG_SZ;
  if (ReadBoundedString(server, u"", kMaxPathUnits, stored, &kind) != ERROR_SUCCESS) return kFail;
  if (const int32_t r = VerifyFile(entry, ServerPath(stored, kind)); r != kPass) return r;

  RegistryKey settings;
  if (RegistryKey::Open(HKEY_CURRENT_USER, std::u16string(kAddOnSettings) + u"\\" + parsed.clsid, access,
                        settings) != ERROR_SUCCESS)
    return kPass;
  uint32_t flags = 0;
  if (ReadDword(settings, u"Flags", flags) != ERROR_SUCCESS) return kPass;
  return flags == kDisabledFlag ? kDisabled : kPass;
}

class CheckFixCOM final : public ICheckFix {
 public:
  int32_t CheckEntry(const ConfigEntry& entry) override { return CheckControl(entry, Parse(entry)); }

  // Where the class is registered and what its file is, or that the user switched it off.
  Finding DescribeEntry(const ConfigEntry& entry) override {
    const ComEntry parsed = Parse(entry);
    Finding wantedOnly{"", "registered, enabled" + (entry.Attribute("version").empty() ? std::string() : ", version " + entry.Attribute("version"))};
    if (!parsed.valid) return {"the text is no class id", wantedOnly.wanted};
    const Wow64View view(entry);
    RegistryKey server;
    std::u16string stored;
    uint32_t kind = REG_SZ;
    if (RegistryKey::Open(HKEY_CLASSES_ROOT, u"CLSID\\" + parsed.clsid + u"\\InprocServer32",
                          view.RegistryAccess(KEY_READ), server) != ERROR_SUCCESS ||
        ReadBoundedString(server, u"", kMaxPathUnits, stored, &kind) != ERROR_SUCCESS)
      return {"not registered", wantedOnly.wanted};
    Finding finding = DescribeFile(entry, ServerPath(stored, kind));
    if (CheckControl(entry, parsed) == kDisabled) finding.found += " (disabled by the user)";
    finding.wanted = wantedOnly.wanted;
    return finding;
  }

  int32_t FixEntry(const ConfigEntry& entry) override {
    const ComEntry parsed = Parse(entry);
    const int32_t r = CheckControl(entry, parsed);
    if (r == kFail) return kNotSupported;
    if (r != kDisabled) return r;
    // The user's settings of the add-on go as a whole (the key may hold sub-keys, which a plain key
    // deletion refuses); the repair counts only when the control no longer reads as disabled.
    const Wow64View view(entry);
    const JournalTarget addOn =
        RegistryKeyTarget(HKEY_CURRENT_USER, std::u16string(kAddOnSettings) + u"\\" + parsed.clsid, view.RegistryAccess(0));
    return RecordChange(addOn, [&] {
      RegistryKey settings;
      int32_t error = RegistryKey::Open(HKEY_CURRENT_USER, kAddOnSettings, view.RegistryAccess(kTreeDeletionAccess), settings);
      if (error == ERROR_SUCCESS) error = settings.DeleteTree(parsed.clsid);
      return CheckControl(entry, parsed) == kDisabled ? RepairFailed(DescribeTarget(addOn), error) : kPass;
    });
  }
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixCOM() { return std::make_unique<CheckFixCOM>(); }

}  // namespace Kestrilon::Assistant
