// The zone settings of a fresh Windows with its browser: levels, flags, template policies, zone map.
#include <vector>

#include "platform/registry/registry.h"
#include "platform/zones/zone_keys.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Platform {
namespace {

constexpr uint32_t E = 0;  // enable
constexpr uint32_t P = 1;  // prompt
constexpr uint32_t D = 3;  // disable

// One policy: its action and its value in the Low, MedLow, Medium, MedHigh and High templates, and the
// first browser version that has it.
struct Policy {
  const char16_t* action;
  uint32_t values[5];
  uint32_t sinceBrowser = 8;
  bool needsProtectedMode = false;
};

const Policy kPolicies[] = {
    {u"1001", {E, P, P, P, D}},           // download signed ActiveX controls
    {u"1004", {P, D, D, D, D}},           // download unsigned ActiveX controls
    {u"1200", {E, E, E, E, D}},           // run ActiveX controls and plug-ins
    {u"1201", {P, D, D, D, D}},           // initialise and script ActiveX controls not marked as safe
    {u"1206", {E, E, D, D, D}},           // scripting of the browser control
    {u"1207", {E, E, E, D, D}},           // reserved
    {u"1208", {E, E, E, D, D}},           // previously unused ActiveX controls run without prompt
    {u"1209", {E, D, D, D, D}},           // scriptlets
    {u"120A", {E, E, E, E, D}},           // ActiveX: override per-site list
    {u"120B", {E, E, E, E, D}, 11},       // ActiveX filtering
    {u"120C", {E, E, E, E, D}, 11},       // only approved domains use ActiveX without prompt
    {u"1400", {E, E, E, E, D}},           // active scripting
    {u"1402", {E, E, E, E, D}},           // scripting of Java applets
    {u"1405", {E, E, E, E, D}},           // script ActiveX controls marked safe
    {u"1406", {E, P, D, D, D}},           // access data sources across domains
    {u"1407", {E, E, P, P, D}},           // programmatic clipboard access
    {u"1408", {E, E, E, D, D}},           // reserved
    {u"1409", {D, E, E, E, E}},           // cross-site scripting filter
    {u"1601", {E, E, E, E, P}},           // submit non-encrypted form data
    {u"1604", {E, E, E, E, P}},           // font download
    {u"1605", {E, E, E, E, E}},           // run Java
    {u"1606", {E, E, E, E, D}},           // userdata persistence
    {u"1607", {E, E, D, D, D}},           // navigate windows and frames across domains
    {u"1608", {E, E, E, E, D}},           // allow META REFRESH
    {u"1609", {E, P, P, P, P}},           // display mixed content
    {u"160A", {E, E, D, D, D}},           // include the local directory path when uploading
    {u"1800", {E, P, P, D, D}},           // installation of desktop items
    {u"1802", {E, E, E, E, P}},           // drag and drop or copy and paste files
    {u"1803", {E, E, E, E, D}},           // file download
    {u"1804", {E, P, P, P, D}},           // launching programs and files in an IFRAME
    {u"1809", {D, D, E, E, E}},           // pop-up blocker
    {u"1A00", {0x00000, 0x20000, 0x20000, 0x20000, 0x10000}},  // logon
    {u"1A02", {E, E, E, E, E}},           // persistent cookies
    {u"1A03", {E, E, E, E, E}},           // per-session cookies
    {u"1A04", {E, E, D, D, D}},           // no client certificate selection prompt
    {u"1C00", {0x30000, 0x20000, 0x20000, 0x10000, 0x00000}},  // Java permissions
    {u"2000", {0x10000, 0x10000, 0x10000, 0x10000, 0x00000}},  // binary and script behaviours
    {u"2001", {E, E, E, E, D}},           // .NET components signed with Authenticode
    {u"2004", {E, E, E, E, D}},           // .NET components not signed with Authenticode
    {u"2100", {E, E, E, E, D}},           // open files based on content
    {u"2101", {E, E, E, D, D}},           // sites in less privileged zones may navigate into this one
    {u"2102", {E, E, D, D, D}},           // script-initiated windows without size constraints
    {u"2103", {E, E, E, D, D}},           // status bar updates through script
    {u"2104", {E, E, D, D, D}},           // windows without address or status bars
    {u"2105", {E, E, D, D, D}},           // sites prompting for information in windows
    {u"2200", {E, E, D, D, D}},           // automatic prompting for file downloads
    {u"2201", {E, E, D, D, D}},           // automatic prompting for ActiveX controls
    {u"2300", {P, P, P, P, D}},           // restricted protocols for active content
    {u"2301", {D, D, E, E, E}},           // phishing filter
    {u"2400", {E, E, E, E, D}},           // XAML browser applications
    {u"2401", {E, E, E, E, D}},           // XPS documents
    {u"2402", {E, E, E, E, D}},           // loose XAML
    {u"2500", {D, D, D, E, E}, 8, true},  // protected mode
    {u"2600", {E, E, E, E, D}},           // .NET Framework set-up
    {u"2708", {E, E, E, D, D}, 11},       // dragging content between domains into one window
    {u"2709", {E, E, E, D, D}, 11},       // dragging content between domains into separate windows
};

struct Template {
  uint32_t level;
  int column;
};
constexpr Template kTemplates[] = {{URLTEMPLATE_LOW, 0},
                                   {URLTEMPLATE_MEDLOW, 1},
                                   {URLTEMPLATE_MEDIUM, 2},
                                   {URLTEMPLATE_MEDHIGH, 3},
                                   {URLTEMPLATE_HIGH, 4}};

struct ZoneDefault {
  uint32_t zone;
  const char16_t* displayName;
  const char16_t* description;
  const char16_t* icon;
  uint32_t flags;
  uint32_t current, recommended, minimum;
  int policiesColumn;  // the template whose policies the zone starts with
};

const ZoneDefault kZones[] = {
    {URLZONE_LOCAL_MACHINE, u"计算机", u"你的计算机", u"explorer.exe#0100", 0x21, URLTEMPLATE_CUSTOM,
     URLTEMPLATE_MEDIUM, URLTEMPLATE_MEDIUM, 0},
    {URLZONE_INTRANET, u"本地 Intranet", u"此区域包含所有在你的 Intranet 上找到的网站。", u"shell32.dll#0018", 0xDB,
     URLTEMPLATE_MEDLOW, URLTEMPLATE_MEDLOW, URLTEMPLATE_LOW, 1},
    {URLZONE_TRUSTED, u"受信任的站点", u"此区域包含你确信不会损害你的计算机或文件的网站。", u"inetcpl.cpl#00004480",
     0x47, URLTEMPLATE_MEDIUM, URLTEMPLATE_MEDIUM, URLTEMPLATE_LOW, 2},
    {URLZONE_INTERNET, u"Internet", u"此区域包含 Internet 上未放在其他区域中的网站", u"inetcpl.cpl#001313", 0x01,
     URLTEMPLATE_MEDHIGH, URLTEMPLATE_MEDHIGH, URLTEMPLATE_MEDIUM, 3},
    {URLZONE_UNTRUSTED, u"受限制的站点", u"此区域包含可能会损害你的计算机或文件的网站。", u"inetcpl.cpl#00004481", 0x03,
     URLTEMPLATE_HIGH, URLTEMPLATE_HIGH, URLTEMPLATE_HIGH, 4},
};

struct NamedNumber {
  const char16_t* name;
  uint32_t value;
};
constexpr NamedNumber kProtocolDefaults[] = {{u"@ivt", 1}, {u"file", 3},  {u"ftp", 3},
                                             {u"http", 3}, {u"https", 3}, {u"shell", 0}};
constexpr NamedNumber kUserZoneMap[] = {{u"IntranetName", 1}, {u"ProxyBypass", 1}, {u"UNCAsIntranet", 1}};

bool Applies(const Policy& policy, const ZoneDefaultsProfile& profile) {
  if (profile.browserMajorVersion < policy.sinceBrowser) return false;
  return !policy.needsProtectedMode || profile.windowsMajorVersion >= 6;  // protected mode came with Vista
}

std::u16string Under(std::u16string_view parent, std::u16string_view child) {
  std::u16string path(parent);
  path += u'\\';
  path += child;
  return path;
}

class Seeder {
 public:
  explicit Seeder(const ZoneDefaultsProfile& profile) : profile_(profile) {}

  int32_t Run() {
    std::vector<uint32_t> machineViews = {0};
    if (profile_.native64) machineViews = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
    for (uint32_t view : machineViews) {
      Templates(view);
      Zones(HKEY_LOCAL_MACHINE, view);
      ZoneMap(HKEY_LOCAL_MACHINE, view, false);
    }
    Zones(HKEY_CURRENT_USER, 0);
    ZoneMap(HKEY_CURRENT_USER, 0, true);
    return error_;
  }

 private:
  bool Open(RegistryRoot root, std::u16string_view path, uint32_t view, RegistryKey& key) {
    if (error_ == ERROR_SUCCESS) error_ = RegistryKey::Create(root, path, KEY_ALL_ACCESS | view, key);
    return error_ == ERROR_SUCCESS;
  }
  void Set(RegistryKey& key, std::u16string_view name, uint32_t value) {
    if (error_ == ERROR_SUCCESS) error_ = key.SetDword(name, value);
  }
  void Set(RegistryKey& key, std::u16string_view name, std::u16string_view text) {
    if (error_ == ERROR_SUCCESS) error_ = key.SetString(name, text);
  }
  void Policies(RegistryKey& key, int column) {
    for (const Policy& policy : kPolicies)
      if (Applies(policy, profile_)) Set(key, policy.action, policy.values[column]);
  }

  void Templates(uint32_t view) {
    for (const Template& level : kTemplates) {
      RegistryKey key;
      if (Open(HKEY_LOCAL_MACHINE, Under(ZoneKeys::kTemplatePolicies, *ZoneKeys::TemplateName(level.level)), view, key))
        Policies(key, level.column);
    }
  }

  void Zones(RegistryRoot root, uint32_t view) {
    for (const ZoneDefault& zone : kZones) {
      RegistryKey key;
      if (!Open(root, ZoneKeys::ZoneKey(zone.zone), view, key)) return;
      Set(key, u"DisplayName", zone.displayName);
      Set(key, u"Description", zone.description);
      Set(key, u"Icon", zone.icon);
      Set(key, u"CurrentLevel", zone.current);
      Set(key, u"RecommendedLevel", zone.recommended);
      Set(key, u"MinLevel", zone.minimum);
      Set(key, u"Flags", zone.flags);
      Policies(key, zone.policiesColumn);
    }
  }

  void ZoneMap(RegistryRoot root, uint32_t view, bool user) {
    RegistryKey map, domains, ranges, defaults;
    if (!Open(root, ZoneKeys::kZoneMap, view, map)) return;
    if (user)
      for (const NamedNumber& value : kUserZoneMap) Set(map, value.name, value.value);
    Open(root, Under(ZoneKeys::kZoneMap, u"Domains"), view, domains);
    Open(root, Under(ZoneKeys::kZoneMap, u"Ranges"), view, ranges);
    if (Open(root, Under(ZoneKeys::kZoneMap, u"ProtocolDefaults"), view, defaults))
      for (const NamedNumber& value : kProtocolDefaults) Set(defaults, value.name, value.value);
  }

  const ZoneDefaultsProfile& profile_;
  int32_t error_ = ERROR_SUCCESS;
};

}  // namespace

int32_t SeedZoneDefaults(const ZoneDefaultsProfile& profile) { return Seeder(profile).Run(); }

}  // namespace Kestrilon::Platform
