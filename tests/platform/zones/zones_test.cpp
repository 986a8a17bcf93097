// Browser zones, site mappings and the Compatibility View list: on throw-away machine images, and on
// Windows through the browser's zone and security managers over the machine's own keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/zones/zones.h"
#include "support/systems.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

const std::u16string kUserZones = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\";
const std::u16string kTemplates = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\TemplatePolicies\\";
const std::u16string kZoneMap = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\";
const std::u16string kListKey = u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData";

// Returns the sentinel 0xDEADBEEF when the key does not open, so a missing key reads differently
// from a stored zero; KEY_READ alone reads the caller's view unless a WOW64 flag is passed in
// `access`.
uint32_t ReadDword(RegistryRoot root, const std::u16string& path, std::u16string_view name, uint32_t access = KEY_READ) {
  RegistryKey key;
  uint32_t value = 0xDEADBEEF;
  if (RegistryKey::Open(root, path, access, key) == ERROR_SUCCESS) key.GetDword(name, value);
  return value;
}

// Create opens the key or makes it with any missing parents. The ASSERTs here leave only this
// helper on failure, so the calling test carries on with the value unwritten.
void WriteDword(RegistryRoot root, const std::u16string& path, std::u16string_view name, uint32_t value,
                uint32_t access = KEY_ALL_ACCESS) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(root, path, access, key), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword(name, value), ERROR_SUCCESS);
}

// Every policy value of a key, by name.
std::vector<std::pair<std::u16string, uint32_t>> Policies(RegistryRoot root, const std::u16string& path) {
  // The pairs keep the key's enumeration order, so two lists compare equal only when the zone and
  // the template list their actions in the same order.
  std::vector<std::pair<std::u16string, uint32_t>> policies;
  RegistryKey key;
  // The 64-bit view is asked for so the machine-wide templates read the same from a 32-bit test
  // build. EXPECT rather than ASSERT: a key that does not open yields an empty list, and the
  // comparison that follows fails.
  EXPECT_EQ(RegistryKey::Open(root, path, KEY_READ | KEY_WOW64_64KEY, key), ERROR_SUCCESS);
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Enumeration stops at the first index that does not succeed. Only four-character DWORD names
  // count as actions; "Icon" and "Flags" are also four characters long and are dropped by name.
  for (uint32_t i = 0; key.EnumValue(i, name, &type, &data) == ERROR_SUCCESS; ++i) {
    if (type == REG_DWORD && name.size() == 4 && name != u"Icon" && name != u"Flags")
      policies.emplace_back(name, data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24);
  }
  return policies;
}

// The first pair with the action's name wins. An absent action gives 0xDEADBEEF, which the tests
// use as a presence check.
uint32_t PolicyOf(const std::vector<std::pair<std::u16string, uint32_t>>& policies, std::u16string_view action) {
  for (const auto& [name, value] : policies)
    if (name == action) return value;
  return 0xDEADBEEF;
}

// The profile decides which actions the Internet zone carries. The ActiveX-filtering action 120B
// comes only with the browser 11 profile, and 2500 only with the Vista-and-later profiles; the
// zone levels and the trusted zone's flags and name are the same for all three.
TEST(ZoneDefaults, EachProfileHasItsBrowsersZones) {
  KESTRILON_SKIP_ON_WINDOWS("the zones of a chosen Windows and browser are what a new image is seeded with");
  struct Case {
    const char* profile;
    bool activeXFiltering;  // the browser 11 policies
    bool protectedMode;     // Vista and later
  };
  for (const Case& c : {Case{"win10-x64", true, true}, Case{"win7-x86", false, true}, Case{"winxp-x86", false, false}}) {
    SCOPED_TRACE(c.profile);
    // Made inside the loop, so each profile reads a fresh image of its own, dropped at the end of
    // its iteration.
    Testing::TempMachine machine(c.profile);
    for (uint32_t zone : {URLZONE_INTRANET, URLZONE_TRUSTED, URLZONE_INTERNET, URLZONE_UNTRUSTED}) {
      uint32_t current = 0, recommended = 0;
      ASSERT_EQ(ReadZoneLevels(zone, current, recommended), S_OK);
      EXPECT_EQ(current, recommended) << zone;
    }
    uint32_t current = 0, recommended = 0;
    ASSERT_EQ(ReadZoneLevels(URLZONE_INTERNET, current, recommended), S_OK);
    EXPECT_EQ(current, URLTEMPLATE_MEDHIGH);
    ZONEATTRIBUTES trusted;
    ASSERT_EQ(GetZoneAttributes(URLZONE_TRUSTED, trusted), S_OK);
    EXPECT_TRUE(trusted.dwFlags & ZAFLAGS_REQUIRE_VERIFICATION);
    EXPECT_EQ(std::u16string(trusted.szDisplayName), u"受信任的站点");
    // Zone numbers run from 0 to 4, so 5 is the first one refused; `trusted` is reused and not
    // read after this call.
    EXPECT_EQ(GetZoneAttributes(5, trusted), E_INVALIDARG);

    auto internet = Policies(HKEY_CURRENT_USER, kUserZones + u"3");
    // The Internet zone's actions are exactly those of the MedHigh template under the machine key,
    // with the same names, values and order.
    EXPECT_EQ(internet, Policies(HKEY_LOCAL_MACHINE, kTemplates + u"MedHigh"));
    EXPECT_EQ(PolicyOf(internet, u"120B") != 0xDEADBEEF, c.activeXFiltering);
    EXPECT_EQ(PolicyOf(internet, u"2500") != 0xDEADBEEF, c.protectedMode);

    // Starting at 99 shows that MapUrlToZone wrote the zone and did not leave it as it was.
    uint32_t zone = 99;
    ASSERT_EQ(MapUrlToZone(u"https://www.kestrilon-bank.example/", zone), S_OK);
    EXPECT_EQ(zone, URLZONE_INTERNET);
  }
}

// Each test gets its own fresh win10-x64 image, so mappings and levels written by one test are
// never seen by the next.
class ZonesTest : public ::testing::Test {
 protected:
  Testing::TempMachine machine_{"win10-x64"};
};

// Level indexes as these tests use them: 0 custom (refused), 1 low, 3 medium, 5 high. Setting a
// level rewrites both the zone's current level and all of its actions from the template.
TEST_F(ZonesTest, SetZoneLevelCopiesTheTemplateIntoTheZone) {
  KESTRILON_SKIP_UNDER_WINE("Wine's zone manager has no template policies to copy (E_NOTIMPL)");
  // The trusted zone from low back to medium: its level and every policy follow the medium template.
  ASSERT_EQ(SetZoneLevel(2, 1), S_OK);
  uint32_t current = 0, recommended = 0;
  ASSERT_EQ(ReadZoneLevels(2, current, recommended), S_OK);
  EXPECT_EQ(current, URLTEMPLATE_LOW);
  EXPECT_EQ(Policies(HKEY_CURRENT_USER, kUserZones + u"2"), Policies(HKEY_LOCAL_MACHINE, kTemplates + u"Low"));

  ASSERT_EQ(SetZoneLevel(2, 3), S_OK);
  ASSERT_EQ(ReadZoneLevels(2, current, recommended), S_OK);
  EXPECT_EQ(current, URLTEMPLATE_MEDIUM);
  EXPECT_EQ(recommended, URLTEMPLATE_MEDIUM);
  EXPECT_EQ(Policies(HKEY_CURRENT_USER, kUserZones + u"2"), Policies(HKEY_LOCAL_MACHINE, kTemplates + u"Medium"));
  // Returning to medium leaves the zone's verification flag set, since the level copy does not
  // clear it.
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kUserZones + u"2", u"Flags") & ZAFLAGS_REQUIRE_VERIFICATION);

  // Any zone number but 0, 1, 2 and 4 means the Internet zone; an index outside 0..5 keeps the level.
  ASSERT_EQ(SetZoneLevel(7, 1), S_OK);
  // Zone 7 was set, yet zone 3 is read: the out-of-range zone number landed on the Internet zone.
  ASSERT_EQ(ReadZoneLevels(3, current, recommended), S_OK);
  EXPECT_EQ(current, URLTEMPLATE_LOW);
  // The recommended level is left as it was; only the current level follows SetZoneLevel.
  EXPECT_EQ(recommended, URLTEMPLATE_MEDHIGH);
  ASSERT_EQ(SetZoneLevel(3, 9), S_OK);
  ASSERT_EQ(ReadZoneLevels(3, current, recommended), S_OK);
  EXPECT_EQ(current, URLTEMPLATE_LOW);

  // Custom has no template to copy.
  EXPECT_EQ(SetZoneLevel(3, 0), E_INVALIDARG);
}

TEST_F(ZonesTest, MapsAddressesByHostSuffixSchemeAndWildcard) {
  KESTRILON_SKIP_UNDER_WINE("Wine's security manager reads no ranges, wildcard or \"*\" mappings, intranet names or UNC files");
  const std::u16string domains = kZoneMap + u"Domains\\";
  WriteDword(HKEY_CURRENT_USER, domains + u"bank.example", u"https", 2);       // bank.example and below
  WriteDword(HKEY_CURRENT_USER, domains + u"bank.example\\evil", u"*", 4);     // evil.bank.example, any scheme
  WriteDword(HKEY_CURRENT_USER, domains + u"shop.example\\*", u"http", 1);     // every host below shop.example
  WriteDword(HKEY_CURRENT_USER, domains + u"bank.com.cn\\www", u"https", 2);
  // Ranges match by address pattern: Range1 maps http to zone 2 for 10.1.2.* through 10.1.5.*,
  // with the pattern written as ":Range" on the next lines.
  WriteDword(HKEY_CURRENT_USER, kZoneMap + u"Ranges\\Range1", u"http", 2);
  {
    RegistryKey range;
    ASSERT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, kZoneMap + u"Ranges\\Range1", KEY_ALL_ACCESS, range), ERROR_SUCCESS);
    ASSERT_EQ(range.SetString(u":Range", u"10.1.2-5.*"), ERROR_SUCCESS);
  }
  // The machine's mappings count after the user's.
  WriteDword(HKEY_LOCAL_MACHINE, domains + u"bank.example\\per", u"https", 4, KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  WriteDword(HKEY_LOCAL_MACHINE, domains + u"machine.example", u"http", 1, KEY_ALL_ACCESS | KEY_WOW64_64KEY);

  struct Case {
    const char16_t* url;
    uint32_t zone;
  };
  const Case cases[] = {
      {u"https://bank.example/", 2},
      {u"HTTPS://Per.Bank.Example:443/login?x=1", 2},  // the user's mapping before the machine's deeper one
      {u"https://www.bank.example", 2},
      {u"http://www.bank.example", 3},                  // the mapping is for https only
      {u"https://evil.bank.example", 4},
      {u"ftp://a.evil.bank.example", 4},
      {u"http://a.shop.example", 1},
      {u"http://shop.example", 3},                      // "*" covers the hosts below, not the domain
      {u"https://www.bank.com.cn/", 2},
      {u"https://bank.com.cn/", 3},
      {u"http://10.1.3.77/", 2},
      {u"http://10.1.6.77/", 3},
      {u"http://machine.example", 1},
      {u"http://intranet-host/", 1},                    // no dot: the local network
      {u"file:///C:/Windows/win.ini", 0},
      {u"file://server/share/x", 1},
      {u"C:\\Windows\\win.ini", 0},
      {u"about:blank", 3},
      {u"shell:desktop", 0},                            // ProtocolDefaults
      {u"https://notbank.example", 3},                  // a suffix only at a dot
  };
  for (const Case& c : cases) {
    uint32_t zone = 99;
    ASSERT_EQ(MapUrlToZone(c.url, zone), S_OK) << ToUtf8(c.url);
    EXPECT_EQ(zone, c.zone) << ToUtf8(c.url);
  }
  uint32_t zone = 0;
  // A string without a scheme is refused with E_INVALIDARG instead of being given a zone.
  EXPECT_EQ(MapUrlToZone(u"no scheme", zone), E_INVALIDARG);
}

// The first GetUrlZone deletes the machine's Domains and EscDomains trees, keeps ProtocolDefaults,
// and leaves the user's mappings alone.
TEST_F(ZonesTest, GetUrlZoneRemovesTheMachineWideMappingsFirst) {
  const std::u16string domains = kZoneMap + u"Domains\\";
  WriteDword(HKEY_LOCAL_MACHINE, domains + u"bank.example", u"https", 4, KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  WriteDword(HKEY_LOCAL_MACHINE, kZoneMap + u"EscDomains\\bank.example\\a\\b", u"https", 4,
             KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  WriteDword(HKEY_CURRENT_USER, domains + u"bank.example", u"https", 1);
  uint32_t zone = 0;
  ASSERT_EQ(MapUrlToZone(u"https://other.example", zone), S_OK);

  // An address no mapping covers answers 3, the Internet zone, and the deletion happens on that
  // call too.
  EXPECT_EQ(GetUrlZone(u"https://other.example"), 3);  // also when the address is in no particular zone
  RegistryKey key;
  for (const char16_t* name : {u"Domains", u"EscDomains"})
    EXPECT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, kZoneMap + name, KEY_READ | KEY_WOW64_64KEY, key),
              ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, kZoneMap + u"ProtocolDefaults", KEY_READ | KEY_WOW64_64KEY, key),
            ERROR_SUCCESS);
  EXPECT_EQ(GetUrlZone(u"https://bank.example"), 1);  // the user's mapping stays
  // An address with no scheme answers -1 instead of a zone.
  EXPECT_EQ(GetUrlZone(u"nothing"), -1);
}

TEST_F(ZonesTest, SetZoneMappingCreatesRefusesAndDeletes) {
  // The host is split at its registrable domain: per.bank.example is written as
  // Domains\bank.example\per, with a value named https holding 4.
  EXPECT_EQ(SetZoneMapping(4, u"https://per.bank.example", SZM_CREATE), S_OK);
  EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kZoneMap + u"Domains\\bank.example\\per", u"https"), 4u);
  EXPECT_EQ(SetZoneMapping(4, u"https://per.bank.example/", SZM_CREATE), S_OK);  // already so
  // A host and scheme already mapped to another zone are refused with a failure code, leaving the
  // first mapping as it is.
  EXPECT_EQ(SetZoneMapping(2, u"https://per.bank.example", SZM_CREATE), static_cast<HRESULT>(0x80070050));
  // Zone 2 carries the verification flag, so an http: site is refused there, while zone 1 on the
  // next line takes the same site.
  EXPECT_EQ(SetZoneMapping(2, u"http://www.bank.example", SZM_CREATE), static_cast<HRESULT>(0x80070005));
  EXPECT_EQ(SetZoneMapping(1, u"http://www.bank.example", SZM_CREATE), S_OK);  // the intranet takes HTTP
  EXPECT_EQ(SetZoneMapping(2, u"https://*.bank.example", SZM_CREATE), S_OK);
  EXPECT_EQ(SetZoneMapping(1, u"http://10.0.0.*", SZM_CREATE), S_OK);
  // Wine's security manager reads no wildcard keys or ranges: what was written is looked at by hand there.
  if (!Testing::RunningUnderWine()) {
    uint32_t zone = 0;
    ASSERT_EQ(MapUrlToZone(u"https://x.bank.example", zone), S_OK);
    EXPECT_EQ(zone, 2u);
    ASSERT_EQ(MapUrlToZone(u"http://10.0.0.8", zone), S_OK);
    EXPECT_EQ(zone, 1u);
  }
  EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kZoneMap + u"Domains\\bank.example\\*", u"https"), 2u);

  // Refused inputs: an address with a path, one with no host, a "*" inside a label, and a file
  // address.
  for (const char16_t* bad : {u"https://bank.example/page", u"https://", u"https://a*b.example", u"file:///C:/x"})
    EXPECT_EQ(SetZoneMapping(2, bad, SZM_CREATE), E_INVALIDARG);
  EXPECT_EQ(SetZoneMapping(9, u"https://a.example", SZM_CREATE), E_INVALIDARG);

  // Deleting needs the zone the mapping holds; asking with the wrong zone fails and leaves the
  // mapping in place.
  EXPECT_EQ(SetZoneMapping(2, u"https://per.bank.example", SZM_DELETE), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(SetZoneMapping(4, u"https://per.bank.example", SZM_DELETE), S_OK);
  RegistryKey key;
  // The emptied per key goes away, but bank.example stays, since it still holds the "*" subkey
  // written above.
  EXPECT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, kZoneMap + u"Domains\\bank.example\\per", KEY_READ, key),
            ERROR_FILE_NOT_FOUND);  // no empty key left behind
  EXPECT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, kZoneMap + u"Domains\\bank.example", KEY_READ, key), ERROR_SUCCESS);
}

TEST_F(ZonesTest, AddTrustedSiteMovesSitesAndLiftsTheHttpsRequirementOnlyForTheMapping) {
  // Mapped to Restricted sites: moved.
  ASSERT_EQ(SetZoneMapping(4, u"https://per.bank.example", SZM_CREATE), S_OK);
  // A site already mapped to zone 4 is moved to zone 2, not refused the way SetZoneMapping refuses
  // a mapping to another zone.
  EXPECT_TRUE(AddTrustedSite(u"https://per.bank.example"));
  EXPECT_EQ(GetUrlZone(u"https://per.bank.example"), 2);

  // An http: site while the zone requires HTTPS: mapped, and the requirement is back.
  EXPECT_TRUE(AddTrustedSite(u"http://corp.bank.example"));
  EXPECT_EQ(GetUrlZone(u"http://corp.bank.example"), 2);
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kUserZones + u"2", u"Flags") & ZAFLAGS_REQUIRE_VERIFICATION);

  // An http: site mapped to the Restricted zone: moved out, then added with the requirement lifted.
  ASSERT_EQ(SetZoneMapping(4, u"http://old.bank.example", SZM_CREATE), S_OK);
  EXPECT_TRUE(AddTrustedSite(u"http://old.bank.example"));
  EXPECT_EQ(GetUrlZone(u"http://old.bank.example"), 2);
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kUserZones + u"2", u"Flags") & ZAFLAGS_REQUIRE_VERIFICATION);

  // Addresses with a path fail whatever their scheme, and the verification flag is still set after
  // them.
  EXPECT_FALSE(AddTrustedSite(u"https://bank.example/a/page"));
  EXPECT_FALSE(AddTrustedSite(u"http://bank.example/a/page"));
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kUserZones + u"2", u"Flags") & ZAFLAGS_REQUIRE_VERIFICATION);
}

// ---- The Compatibility View list.

std::vector<uint8_t> UserFilterOf(RegistryRoot root) {
  RegistryKey key;
  std::vector<uint8_t> data;
  uint32_t type = 0;
  // The value's type is read but not checked, and an absent key gives an empty vector, which the
  // tests take as "nothing written".
  if (RegistryKey::Open(root, kListKey, KEY_READ, key) == ERROR_SUCCESS) key.QueryValue(u"UserFilter", &type, data);
  return data;
}

// Writes raw bytes with the type given, so tests can plant damaged lists or a value of another
// kind.
void SetUserFilter(RegistryRoot root, const std::vector<uint8_t>& data, uint32_t type = REG_BINARY) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(root, kListKey, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue(u"UserFilter", type, data.data(), static_cast<uint32_t>(data.size())), ERROR_SUCCESS);
}

// Builds a list the way AddToCompatibilityList lays it out, expecting every append to succeed.
std::vector<uint8_t> ListOf(std::initializer_list<std::u16string_view> sites) {
  std::vector<uint8_t> list = NewUserFilter();
  for (std::u16string_view site : sites) EXPECT_TRUE(AppendUserFilterEntry(list, site));
  return list;
}

TEST_F(ZonesTest, CompatibilityListWritesTheBrowsersLayout) {
  ASSERT_TRUE(AddToCompatibilityList(u"site.example"));
  const std::vector<uint8_t> first = UserFilterOf(HKEY_CURRENT_USER);
  // A 24-byte header, then per site an 18-byte fixed part whose last two bytes hold the name's
  // length in UTF-16 units, then the name: 24 + 18 + 12×2 = 66 bytes.
  const std::vector<uint8_t> expected = {
      0x41, 0x1F, 0, 0, 0x53, 0x08, 0xAD, 0xBA, 1, 0, 0, 0, 54, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,  // header
      12, 0, 0, 0, 0, 0, 0, 0, 0x48, 0x1A, 0xCE, 0x01, 1, 0, 0, 0, 12, 0,                           // entry
      's', 0, 'i', 0, 't', 0, 'e', 0, '.', 0, 'e', 0, 'x', 0, 'a', 0, 'm', 0, 'p', 0, 'l', 0, 'e', 0};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(first.size(), 66u);

  ASSERT_TRUE(AddToCompatibilityList(u"bank.example.cn"));
  std::vector<uint8_t> second = UserFilterOf(HKEY_CURRENT_USER);
  // The second site adds 18 bytes plus 15 characters × 2 = 30 bytes.
  ASSERT_EQ(second.size(), 66u + 18 + 30);
  EXPECT_EQ(second[8], 2);
  EXPECT_EQ(second[20], 2);
  // The dword at offset 12 is the list's size less 12: 66 − 12 = 54 at first, then 54 + 48 = 102.
  // The counts at offsets 8 and 20 go from 1 to 2.
  EXPECT_EQ(second[12], 54 + 48);
  // From byte 24 onward the old bytes stay put: the new entry is appended, and only the header
  // changes.
  EXPECT_TRUE(std::equal(first.begin() + 24, first.end(), second.begin() + 24));

  // Listed already, in any letter case or as a longer name that starts with an entry: nothing written.
  for (const char16_t* site : {u"SITE.Example", u"site.example.org"}) {
    EXPECT_TRUE(IsInCompatibilityList(site));
    EXPECT_TRUE(AddToCompatibilityList(site));
  }
  EXPECT_EQ(UserFilterOf(HKEY_CURRENT_USER), second);
  // Matching is by prefix of the asked name, so a name shorter than the entry does not match.
  EXPECT_FALSE(IsInCompatibilityList(u"site.exampl"));
  EXPECT_FALSE(IsInCompatibilityList(u"other.example"));
}

// The machine's list answers only while the user has none. Once a user list exists it is the only
// one read, so machine.example drops out.
TEST_F(ZonesTest, CompatibilityListOfTheUserHidesTheMachines) {
  SetUserFilter(HKEY_LOCAL_MACHINE, ListOf({u"machine.example"}));
  EXPECT_TRUE(IsInCompatibilityList(u"machine.example"));
  EXPECT_TRUE(AddToCompatibilityList(u"machine.example"));
  EXPECT_TRUE(UserFilterOf(HKEY_CURRENT_USER).empty());  // listed by the machine: nothing written

  SetUserFilter(HKEY_CURRENT_USER, ListOf({u"user.example"}));
  EXPECT_TRUE(IsInCompatibilityList(u"user.example"));
  EXPECT_FALSE(IsInCompatibilityList(u"machine.example"));
}

TEST_F(ZonesTest, CompatibilityListKeepsLongAndDamagedLists) {
  // A list longer than 64 KiB is read whole: its last site counts, and a new site is appended.
  std::vector<uint8_t> list = NewUserFilter();
  // Each entry here is 21 characters, 18 + 42 = 60 bytes; 2000 of them make about 120000 bytes,
  // past the 65536 asserted next.
  for (int i = 0; i < 2000; ++i) AppendUserFilterEntry(list, u"site-number-" + std::u16string(1, u'a' + i % 26) + u".example");
  AppendUserFilterEntry(list, u"last.example");
  ASSERT_GT(list.size(), 65536u);
  SetUserFilter(HKEY_CURRENT_USER, list);
  EXPECT_TRUE(IsInCompatibilityList(u"last.example"));
  ASSERT_TRUE(AddToCompatibilityList(u"new.example"));
  std::vector<uint8_t> grown = UserFilterOf(HKEY_CURRENT_USER);
  // new.example is 11 characters, so 18 + 22 bytes are added.
  EXPECT_EQ(grown.size(), list.size() + 18 + 22);
  EXPECT_TRUE(std::equal(list.begin() + 24, list.end(), grown.begin() + 24));

  // A count that reaches past the bytes: the list answers what it can and is never overwritten.
  std::vector<uint8_t> damaged = ListOf({u"kept.example"});
  // The count at offset 8 now claims five entries where one exists. The walk still finds that one,
  // but the list is never rewritten.
  damaged[8] = 5;
  SetUserFilter(HKEY_CURRENT_USER, damaged);
  EXPECT_TRUE(IsInCompatibilityList(u"kept.example"));
  EXPECT_FALSE(IsInCompatibilityList(u"other.example"));
  EXPECT_FALSE(AddToCompatibilityList(u"other.example"));
  EXPECT_EQ(UserFilterOf(HKEY_CURRENT_USER), damaged);
  // Ten bytes are fewer than the 24-byte header, so nothing can be appended and the value stays as
  // it is.
  std::vector<uint8_t> shortHeader(10, 0);
  SetUserFilter(HKEY_CURRENT_USER, shortHeader);
  EXPECT_FALSE(AddToCompatibilityList(u"other.example"));
  EXPECT_EQ(UserFilterOf(HKEY_CURRENT_USER), shortHeader);

  // Bytes after the counted entries: the new site goes before them, where the walk finds it.
  std::vector<uint8_t> trailing = ListOf({u"kept.example"});
  trailing.insert(trailing.end(), {1, 2, 3});
  SetUserFilter(HKEY_CURRENT_USER, trailing);
  ASSERT_TRUE(AddToCompatibilityList(u"other.example"));
  EXPECT_TRUE(IsInCompatibilityList(u"other.example"));
  EXPECT_TRUE(IsInCompatibilityList(u"kept.example"));
  std::vector<uint8_t> withTrailing = UserFilterOf(HKEY_CURRENT_USER);
  EXPECT_EQ(std::vector<uint8_t>(withTrailing.end() - 3, withTrailing.end()), (std::vector<uint8_t>{1, 2, 3}));

  // A value of another kind is no list: a new one replaces it.
  SetUserFilter(HKEY_CURRENT_USER, {'x', 0, 0, 0}, REG_SZ);
  ASSERT_TRUE(AddToCompatibilityList(u"site.example"));
  EXPECT_EQ(UserFilterOf(HKEY_CURRENT_USER).size(), 66u);

  // Sites the list cannot hold.
  EXPECT_FALSE(AddToCompatibilityList(u""));
  // 65535 characters is the most a two-byte length field before the name can hold, so 65536 is
  // refused and 65535 is accepted.
  EXPECT_FALSE(AddToCompatibilityList(std::u16string(65536, u'a')));
  EXPECT_TRUE(AddToCompatibilityList(std::u16string(65535, u'a')));
  EXPECT_TRUE(IsInCompatibilityList(std::u16string(65535, u'a')));
}

// With neither value present the mode is off; the machine's 1 turns it on until the user's own 0
// overrides it.
TEST_F(ZonesTest, AllSitesSwitchReadsTheUsersValueFirst) {
  const std::u16string key = u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation";
  EXPECT_FALSE(IsAllSitesCompatibilityMode());
  WriteDword(HKEY_LOCAL_MACHINE, key, u"AllSitesCompatibilityMode", 1);
  EXPECT_TRUE(IsAllSitesCompatibilityMode());
  WriteDword(HKEY_CURRENT_USER, key, u"AllSitesCompatibilityMode", 0);
  EXPECT_FALSE(IsAllSitesCompatibilityMode());
}

}  // namespace
}  // namespace Kestrilon::Platform
