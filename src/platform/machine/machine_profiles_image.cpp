/*
 * Holds the fixed list of Windows machines an image can be created from and the list of client
 * editions, and derives a profile for another edition. MakeDefinitions runs once, on the first
 * call to ProfileDefinitions, and the list is never changed afterwards, so pointers from
 * FindProfileDefinition stay valid for the whole process. WithEdition copies a definition and
 * rewrites only its edition fields, leaving the version, folders and browser fields as they are.
 */
#include "platform/machine/machine_profiles.h"

#include <algorithm>
#include <cctype>

#include "platform/text/text.h"

namespace Kestrilon::Platform {

namespace {

constexpr uint16_t VER_SUITE_SINGLEUSERTS = 0x0100;
constexpr uint32_t PRODUCT_ULTIMATE = 1;
constexpr uint32_t PRODUCT_PROFESSIONAL = 0x30;

// The order entries are pushed is the order ProfileNames lists them in.
std::vector<ProfileDefinition> MakeDefinitions() {
  std::vector<ProfileDefinition> list;

  // 64-bit Windows 10 22H2 with Internet Explorer 11; the program runs as a 32-bit process, as shipped.
  ProfileDefinition win10;
  // Positional fields follow MachineProfile's declaration order: name, native64, wow64Process,
  // major, minor, build, service pack major and minor, productType, suiteMask, productName,
  // csdVersion, ieVersion, edition, productInfoType.
  win10.profile = {"win10-x64", true, true, 10, 0, 19045, 0, 0, 1, VER_SUITE_SINGLEUSERTS,
                   u"Windows 10 Pro", u"", u"11.0.19041.1", "Professional", PRODUCT_PROFESSIONAL};
  win10.revision = 1;
  win10.editionId = u"Professional";
  win10.releaseId = u"2009";
  win10.displayVersion = u"22H2";
  win10.ieVersionValue = u"9.11.19041.0";
  win10.ieSvcVersion = u"11.0.19041.1";
  win10.windowsFolder = u"Windows";
  win10.systemFolder = u"System32";
  win10.cacheFolder = u"AppData\\Local\\Microsoft\\Windows\\INetCache";
  win10.cookiesFolder = u"AppData\\Local\\Microsoft\\Windows\\INetCookies";
  list.push_back(win10);

  // 64-bit Windows 7 Ultimate SP1 with Internet Explorer 11; the program runs as a 32-bit process.
  ProfileDefinition win7x64;
  win7x64.profile = {"win7-x64", true, true, 6, 1, 7601, 1, 0, 1, VER_SUITE_SINGLEUSERTS,
                     u"Windows 7 Ultimate", u"Service Pack 1", u"11.0.9600.19507", "Ultimate", PRODUCT_ULTIMATE};
  win7x64.revision = 24544;
  win7x64.editionId = u"Ultimate";
  win7x64.ieVersionValue = u"9.11.9600.19507";
  win7x64.ieSvcVersion = u"11.0.9600.19507";
  win7x64.windowsFolder = u"Windows";
  win7x64.systemFolder = u"System32";
  win7x64.cacheFolder = u"AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files";
  win7x64.cookiesFolder = u"AppData\\Roaming\\Microsoft\\Windows\\Cookies";
  list.push_back(win7x64);

  // 32-bit Windows 7 SP1 as installed, with the Internet Explorer 8 it ships with.
  ProfileDefinition win7;
  win7.profile = {"win7-x86", false, false, 6, 1, 7601, 1, 0, 1, VER_SUITE_SINGLEUSERTS,
                  u"Windows 7 Professional", u"Service Pack 1", u"8.0.7601.17514", "Professional", PRODUCT_PROFESSIONAL};
  win7.revision = 17514;
  win7.editionId = u"Professional";
  win7.ieVersionValue = u"8.0.7601.17514";
  win7.windowsFolder = u"Windows";
  win7.systemFolder = u"System32";
  win7.cacheFolder = u"AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files";
  win7.cookiesFolder = u"AppData\\Roaming\\Microsoft\\Windows\\Cookies";
  list.push_back(win7);

  // Windows XP SP3 with Internet Explorer 8, the browser online banking asked of XP machines.
  ProfileDefinition xp;
  xp.profile = {"winxp-x86", false, false, 5, 1, 2600, 3, 0, 1, VER_SUITE_SINGLEUSERTS,
                u"Microsoft Windows XP", u"Service Pack 3", u"8.0.6001.18702", "Professional", 0};  // no GetProductInfo on XP
  xp.revision = 5512;
  xp.ieVersionValue = u"8.0.6001.18702";
  xp.usersFolder = false;
  xp.windowsFolder = u"WINDOWS";
  xp.systemFolder = u"system32";
  xp.cacheFolder = u"Local Settings\\Temporary Internet Files";
  xp.cookiesFolder = u"Cookies";
  list.push_back(xp);
  return list;
}

}  // namespace

const std::vector<ProfileDefinition>& ProfileDefinitions() {
  // A function-local static is initialised once, even with concurrent first calls.
  static const std::vector<ProfileDefinition> definitions = MakeDefinitions();
  return definitions;
}

// Exact, case-sensitive match; nullptr for an unknown name. MachineImage dereferences the result
// for its default profile, so that name must stay in this list.
const ProfileDefinition* FindProfileDefinition(std::string_view name) {
  for (const ProfileDefinition& definition : ProfileDefinitions())
    if (definition.profile.name == name) return &definition;
  return nullptr;
}

const std::vector<EditionDefinition>& EditionDefinitions() {
  // GetProductInfo's PRODUCT_ types of the client editions.
  static const std::vector<EditionDefinition> editions = {
      {"Ultimate", PRODUCT_ULTIMATE}, {"HomeBasic", 2},  {"HomePremium", 3}, {"Enterprise", 4},
      {"Business", 6},                {"Starter", 11},   {"Professional", PRODUCT_PROFESSIONAL},
  };
  return editions;
}

std::optional<ProfileDefinition> WithEdition(const ProfileDefinition& definition, std::string_view edition) {
  for (const EditionDefinition& known : EditionDefinitions()) {
    // The size check comes first because std::equal with three iterators reads as many characters
    // of edition as known.name has. The unsigned char casts keep tolower defined for bytes above
    // 127.
    if (known.name.size() != edition.size() ||
        !std::equal(known.name.begin(), known.name.end(), edition.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); }))
      continue;
    ProfileDefinition result = definition;
    // The requested edition is already the profile's, e.g. "professional" on win10-x64, so the
    // copy is returned unchanged.
    if (known.name == definition.profile.edition) return result;
    MachineProfile& p = result.profile;
    // Set for every major version, so XP records the edition while its productInfoType stays 0 and
    // its product name stays as it is.
    p.edition = known.name;
    // Windows before Vista has no GetProductInfo; its product name names only Windows.
    if (p.majorVersion >= 6) {
      p.productInfoType = known.productInfoType;
      result.editionId = Platform::ToUtf16(known.name);
      // Drops the last word: "Windows 7 Professional" becomes "Windows 7". With no space, rfind
      // gives npos and the whole name is kept.
      std::u16string base = p.productName.substr(0, p.productName.rfind(u' '));
      std::string words;  // "HomePremium" -> "Home Premium"
      for (char c : known.name) {
        // Puts a space before each capital letter except the first, so "HomeBasic" gives "Windows
        // 7 Home Basic".
        if (std::isupper(static_cast<unsigned char>(c)) && !words.empty()) words += ' ';
        words += c;
      }
      p.productName = base + u" " + Platform::ToUtf16(words);
    }
    return result;
  }
  // No edition matched; MachineImage::Create then lists EditionNames in its error.
  return std::nullopt;
}

}  // namespace Kestrilon::Platform
