/*
 * Builds a Windows machine image under a root folder: a drive_c tree with a dosdevices\c: link,
 * stub system files, a seeded registry file and a JSON profile file. BuildImage hands the root,
 * definition and user name to a Builder, whose constructor computes one Layout of Windows paths
 * that every step then reads. Run calls the steps in a fixed order and stops at the first that
 * fails, leaving what was already made and putting the reason in the caller's string. The registry
 * steps write only while a scope opened on the image's registry file is alive.
 */
#include "platform/machine/image_builder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/registry/registry.h"
#include "platform/pe/pe.h"
#include "platform/seccenter/seccenter.h"
#include "platform/text/text.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Platform {

namespace {

namespace fs = std::filesystem;

// Host path of a Windows path below C:\ ("Program Files\X" -> root/drive_c/Program Files/X).
fs::path OnDriveC(const fs::path& root, std::u16string_view windowsPath) {
  std::string relative = ToUtf8(windowsPath);
  // Only the separators change; the case of each name is kept as given, so "Windows\System32"
  // becomes root/drive_c/Windows/System32.
  for (char& c : relative)
    if (c == '\\') c = '/';
  return root / "drive_c" / relative;
}

// Always inserts the backslash, even when `a` is empty: Join(u"", u"X") gives "\X", so callers
// join onto programFilesX86 only on 64-bit machines, where it is set.
std::u16string Join(std::u16string_view a, std::u16string_view b) {
  std::u16string out(a);
  out += u'\\';
  out += b;
  return out;
}

// The folders of one machine, as Windows paths without the drive.
struct Layout {
  // Every path is relative to the drive root with no leading backslash; C() adds "C:\" and the
  // HOMEPATH entry adds "\" itself.
  std::u16string windows, system, sysWow64, temp;
  std::u16string programFiles, programFilesX86;  // x86 empty on 32-bit Windows
  std::u16string assistant;                      // the assistant's own folder
  std::u16string programData, allUsers, publicFolder, profilesFolder;
  std::u16string profile, roaming, local, userTemp, cache, cookies, history, desktop, documents;
};

Layout MakeLayout(const ProfileDefinition& definition, const std::u16string& user) {
  Layout l;
  const MachineProfile& p = definition.profile;
  l.windows = definition.windowsFolder;
  l.system = Join(l.windows, definition.systemFolder);
  if (p.native64) l.sysWow64 = Join(l.windows, u"SysWOW64");
  l.temp = Join(l.windows, u"Temp");
  l.programFiles = u"Program Files";
  if (p.native64) l.programFilesX86 = u"Program Files (x86)";
  // On 64-bit machines the assistant goes under Program Files (x86), otherwise under Program
  // Files.
  l.assistant = Join(p.native64 ? l.programFilesX86 : l.programFiles, u"Kestrilon\\Assistant");
  if (definition.usersFolder) {
    l.profilesFolder = u"Users";
    l.programData = u"ProgramData";
    l.allUsers = l.programData;
    l.publicFolder = u"Users\\Public";
    l.profile = Join(l.profilesFolder, user);
    l.roaming = Join(l.profile, u"AppData\\Roaming");
    l.local = Join(l.profile, u"AppData\\Local");
    l.userTemp = Join(l.local, u"Temp");
    l.history = Join(l.local, u"Microsoft\\Windows\\History");
    l.documents = Join(l.profile, u"Documents");
  } else {
    l.profilesFolder = u"Documents and Settings";
    l.allUsers = u"Documents and Settings\\All Users";
    l.programData = Join(l.allUsers, u"Application Data");
    l.profile = Join(l.profilesFolder, user);
    l.roaming = Join(l.profile, u"Application Data");
    l.local = Join(l.profile, u"Local Settings\\Application Data");
    l.userTemp = Join(l.profile, u"Local Settings\\Temp");
    l.history = Join(l.profile, u"Local Settings\\History");
    l.documents = Join(l.profile, u"My Documents");
  }
  l.cache = Join(l.profile, definition.cacheFolder);
  l.cookies = Join(l.profile, definition.cookiesFolder);
  l.desktop = Join(l.profile, u"Desktop");
  return l;
}

// C(u"Windows") gives "C:\Windows".
std::u16string C(std::u16string_view path) { return Join(u"C:", path); }

// The profile-relative form User Shell Folders keep ("%USERPROFILE%\AppData\Roaming").
std::u16string UserRelative(const Layout& l, const std::u16string& path) {
  return u"%USERPROFILE%" + path.substr(l.profile.size());
}

// WriteLauncher writes this text as Internet Explorer\iexplore.exe under each Program Files folder
// and marks it executable.
constexpr const char* kLauncherScript = R"sh(#!/bin/sh
# Internet Explorer of this machine image: opens the address it is given in the desktop's web browser,
# the first command of $BROWSER (commands separated by colons) that works, else xdg-open.
while [ $# -gt 0 ]; do
  case "$1" in -*) shift ;; *) break ;; esac   # options such as -nohome come first
done
url="$*"   # an address with spaces arrives in several pieces
[ -n "$url" ] || exit 0
if [ -n "${BROWSER:-}" ]; then
  saved_ifs=$IFS
  IFS=:
  for browser in $BROWSER; do
    IFS=$saved_ifs
    [ -n "$browser" ] || continue
    $browser "$url" && exit 0
  done
  IFS=$saved_ifs
fi
exec xdg-open "$url"
)sh";

class Builder {
 public:
  // definition_ and profile_ are references, so the ProfileDefinition must outlive the Builder;
  // BuildImage keeps both within one call.
  Builder(const fs::path& root, const ProfileDefinition& definition, const std::u16string& user)
      : root_(root), definition_(definition), profile_(definition.profile), user_(user),
        layout_(MakeLayout(definition, user)) {}

  bool Run(std::string* error) {
    error_ = error;
    // Each step depends on the one before: Links puts the hosts link into drivers\etc, which
    // Folders makes, and SystemFiles writes into the Internet Explorer folders Folders makes. The
    // first failure stops the chain.
    return Folders() && Links() && SystemFiles() && Registry() && ProfileFile();
  }

 private:
  // Returns false so that steps can be written as `!ec || Fail(...)`; with no error string the
  // reason is dropped.
  bool Fail(const std::string& why) {
    if (error_) *error_ = why;
    return false;
  }

  bool MakeFolder(std::u16string_view windowsPath) {
    std::error_code ec;
    // Makes every missing parent too, and a folder that already exists is no error.
    fs::create_directories(OnDriveC(root_, windowsPath), ec);
    return !ec || Fail("cannot create " + ToUtf8(windowsPath) + ": " + ec.message());
  }

  bool Folders() {
    const Layout& l = layout_;
    // Only leaf folders are listed; the Windows folder, for one, comes into being as the parent of
    // system and temp.
    for (const std::u16string* folder :
         {&l.system, &l.temp, &l.programFiles, &l.programData, &l.allUsers, &l.profile, &l.roaming, &l.local,
          &l.userTemp, &l.cache, &l.cookies, &l.history, &l.desktop, &l.documents}) {
      if (!MakeFolder(*folder)) return false;
    }
    // publicFolder is empty in the Documents and Settings layout, so it is made only for the Users
    // one.
    if (!l.publicFolder.empty() && !MakeFolder(l.publicFolder)) return false;
    if (!MakeFolder(Join(l.system, u"drivers\\etc"))) return false;
    if (!MakeFolder(Join(l.programFiles, u"Common Files"))) return false;
    if (!MakeFolder(Join(l.programFiles, u"Internet Explorer"))) return false;
    // The Kestrilon folder is made but not Assistant inside it, because Links must create that as
    // a new link or folder.
    if (profile_.native64) {
      if (!MakeFolder(l.sysWow64) || !MakeFolder(Join(l.programFilesX86, u"Common Files")) ||
          !MakeFolder(Join(l.programFilesX86, u"Internet Explorer")) || !MakeFolder(Join(l.programFilesX86, u"Kestrilon")))
        return false;
    } else if (!MakeFolder(Join(l.programFiles, u"Kestrilon"))) {
      return false;
    }
    std::error_code ec;
    // dosdevices sits beside drive_c, not inside it, and must exist before Links puts the c: link
    // into it.
    fs::create_directories(root_ / "dosdevices", ec);
    return !ec || Fail("cannot create dosdevices: " + ec.message());
  }

  bool Link(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    // create_symlink fails when the link already exists, so building over an existing image stops
    // here with that reason.
    fs::create_symlink(target, link, ec);
    return !ec || Fail("cannot link " + link.string() + " to " + target.string() + ": " + ec.message());
  }

  bool Links() {
    // Relative, so the image can be moved; the hosts file is the real machine's, so checks protect it.
    if (!Link("../drive_c", root_ / "dosdevices" / "c:")) return false;
    if (!Link("/etc/hosts", OnDriveC(root_, Join(layout_.system, u"drivers\\etc\\hosts")))) return false;
    // The assistant's folder is the folder the program runs from, so the self-update replaces it.
    fs::path program = ProgramFolder();
    // With no program folder found, the assistant gets an empty folder instead of a link.
    if (program.empty()) return MakeFolder(layout_.assistant);
    return Link(program, OnDriveC(root_, layout_.assistant));
  }

  bool WriteLauncher(std::u16string_view programFiles) {
    fs::path file = OnDriveC(root_, Join(programFiles, u"Internet Explorer\\iexplore.exe"));
    {
      // The inner block closes the stream before the permissions change. A failed open leaves the
      // stream failed, so the flush check also reports it.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << kLauncherScript;
      if (!out.flush()) return Fail("cannot write " + file.string());
    }
    std::error_code ec;
    // 0755: the owner may do anything, group and others may read and run.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
    return !ec || Fail("cannot make " + file.string() + " executable: " + ec.message());
  }

  bool SystemFiles() {
    if (!WriteLauncher(layout_.programFiles)) return false;
    if (profile_.native64 && !WriteLauncher(layout_.programFilesX86)) return false;
    // The version reads major.minor.build from the profile and the revision from the definition;
    // every library written below carries it.
    FixedFileInfo info = MakeFixedFileInfo(static_cast<uint16_t>(profile_.majorVersion),
                                           static_cast<uint16_t>(profile_.minorVersion),
                                           static_cast<uint16_t>(profile_.buildNumber), definition_.revision, VFT_DLL);
    // The system folder gets kernel32.dll with native64 passed, and SysWOW64 a second copy with
    // false.
    if (!WritePeWithVersion(OnDriveC(root_, Join(layout_.system, u"kernel32.dll")), info, profile_.native64))
      return Fail("cannot write kernel32.dll");
    if (profile_.native64 && !WritePeWithVersion(OnDriveC(root_, Join(layout_.sysWow64, u"kernel32.dll")), info, false))
      return Fail("cannot write the 32-bit kernel32.dll");
    // The libraries the cache cleaning looks up (TLS session cache, Internet cache), of the same release.
    for (const char16_t* library : {u"schannel.dll", u"wininet.dll"}) {
      if (!WritePeWithVersion(OnDriveC(root_, Join(layout_.system, library)), info, profile_.native64) ||
          (profile_.native64 && !WritePeWithVersion(OnDriveC(root_, Join(layout_.sysWow64, library)), info, false)))
        return Fail("cannot write " + ToUtf8(library));
    }
    return true;
  }

  // ---- registry

  // Both views on 64-bit Windows (the keys Windows keeps a 32-bit copy of), the only one otherwise.
  std::vector<uint32_t> Views() const {
    // A view of 0 adds no flag to the access mask, so 32-bit machines write each key once.
    if (profile_.native64) return {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
    return {0};
  }

  bool Check(int32_t result, std::u16string_view what) {
    return result == ERROR_SUCCESS || Fail("registry: cannot write " + ToUtf8(what) + " (error " +
                                           std::to_string(result) + ")");
  }

  bool OpenKey(RegistryRoot root, std::u16string_view path, uint32_t view, RegistryKey& key) {
    // Create opens the key when it exists and makes it otherwise; the view is OR-ed into the
    // access rights.
    return Check(RegistryKey::Create(root, path, KEY_ALL_ACCESS | view, key), path);
  }

  // `type` decides which member is used: `number` for REG_DWORD, `text` for both string types.
  struct Entry {
    std::u16string name;
    uint32_t type;
    std::u16string text;  // REG_SZ, REG_EXPAND_SZ
    uint32_t number = 0;  // REG_DWORD
  };

  static Entry Sz(std::u16string name, std::u16string text) { return {std::move(name), REG_SZ, std::move(text)}; }
  static Entry Expand(std::u16string name, std::u16string text) {
    return {std::move(name), REG_EXPAND_SZ, std::move(text)};
  }
  static Entry Dword(std::u16string name, uint32_t value) { return {std::move(name), REG_DWORD, {}, value}; }

  // Values are set in order and a failure stops the loop, leaving earlier values written; the
  // error names path\name. Keys not split by view keep the default view of 0.
  bool Write(RegistryRoot root, std::u16string_view path, const std::vector<Entry>& entries, uint32_t view = 0) {
    RegistryKey key;
    if (!OpenKey(root, path, view, key)) return false;
    for (const Entry& entry : entries) {
      int32_t result = entry.type == REG_DWORD ? key.SetDword(entry.name, entry.number)
                                               : key.SetString(entry.name, entry.text, entry.type);
      if (!Check(result, Join(path, entry.name))) return false;
    }
    return true;
  }

  bool Registry() {
    RegistryLocation location{root_ / kRegistryFileName, profile_.native64, profile_.wow64Process,
                              std::u16string(kImageUserSid)};
    // The registry steps run while this scope, built from the image's registry file, its bitness
    // and the image user's SID, is alive; it ends when Registry returns.
    RegistryScope scope(location);
    if (scope.Status() != ERROR_SUCCESS)
      return Fail("cannot create the registry (error " + std::to_string(scope.Status()) + ")");
    return VersionKeys() && FolderKeys() && EnvironmentKeys() && BrowserKeys() && ZoneKeys() &&
           Check(SeedSecurityCenterDefaults(profile_.majorVersion), u"the security centre");
  }

  bool VersionKeys() {
    const MachineProfile& p = profile_;
    // Major 10 is reported as 6.3, others as major.minor: 6 and 1 give "6.1".
    std::u16string version = ToUtf16(std::to_string(p.majorVersion == 10 ? 6 : p.majorVersion) + "." +
                                     std::to_string(p.majorVersion == 10 ? 3 : p.minorVersion));
    std::u16string build = ToUtf16(std::to_string(p.buildNumber));
    std::vector<Entry> entries = {
        Sz(u"ProductName", p.productName),
        Sz(u"CurrentVersion", version),  // Windows 10 still answers 6.3 here
        Sz(u"CurrentBuildNumber", build),
        Sz(u"CurrentBuild", build),
        Sz(u"CurrentType", p.native64 || p.majorVersion > 5 ? u"Multiprocessor Free" : u"Uniprocessor Free"),
        Sz(u"SystemRoot", C(layout_.windows)),
        Sz(u"PathName", C(layout_.windows)),
        Sz(u"RegisteredOwner", user_),
        Sz(u"RegisteredOrganization", u""),
    };
    if (!p.csdVersion.empty()) entries.push_back(Sz(u"CSDVersion", p.csdVersion));
    if (!definition_.editionId.empty()) entries.push_back(Sz(u"EditionID", definition_.editionId));
    if (p.majorVersion >= 6) entries.push_back(Sz(u"InstallationType", u"Client"));
    if (p.majorVersion >= 10) {
      entries.push_back(Dword(u"CurrentMajorVersionNumber", p.majorVersion));
      entries.push_back(Dword(u"CurrentMinorVersionNumber", p.minorVersion));
      entries.push_back(Dword(u"UBR", definition_.revision));
      entries.push_back(Sz(u"ReleaseId", definition_.releaseId));
      entries.push_back(Sz(u"DisplayVersion", definition_.displayVersion));
    }
    // Both views receive the same entries.
    for (uint32_t view : Views())
      if (!Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", entries, view)) return false;

    RegistryKey options;
    if (!OpenKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0, options)) return false;
    if (!Check(options.SetString(u"ProductType", u"WinNT"), u"ProductType")) return false;
    if (!Check(options.SetMultiString(u"ProductSuite", {}), u"ProductSuite")) return false;
    // The service pack's major number sits in the second byte: service pack 3 gives 3 << 8 =
    // 0x300.
    return Write(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Windows",
                 {Dword(u"CSDVersion", static_cast<uint32_t>(p.servicePackMajor) << 8)});
  }

  bool FolderKeys() {
    const Layout& l = layout_;
    const bool is64 = profile_.native64;
    for (uint32_t view : Views()) {
      bool view32 = view == KEY_WOW64_32KEY;
      // The 32-bit view sees Program Files (x86) as ProgramFilesDir; view 0 and the 64-bit view
      // see Program Files.
      std::u16string programFiles = C(view32 ? l.programFilesX86 : l.programFiles);
      std::vector<Entry> entries = {
          Sz(u"ProgramFilesDir", programFiles),
          Sz(u"CommonFilesDir", Join(programFiles, u"Common Files")),
          Expand(u"ProgramFilesPath", u"%ProgramFiles%"),
      };
      if (is64) {
        entries.push_back(Sz(u"ProgramFilesDir (x86)", C(l.programFilesX86)));
        entries.push_back(Sz(u"CommonFilesDir (x86)", C(Join(l.programFilesX86, u"Common Files"))));
        entries.push_back(Sz(u"ProgramW6432Dir", C(l.programFiles)));
        entries.push_back(Sz(u"CommonW6432Dir", C(Join(l.programFiles, u"Common Files"))));
      }
      if (!Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", entries, view)) return false;
    }

    std::vector<Entry> profileList = {Expand(u"ProfilesDirectory", u"%SystemDrive%\\" + l.profilesFolder)};
    if (definition_.usersFolder) {
      profileList.push_back(Expand(u"ProgramData", u"%SystemDrive%\\" + l.programData));
      profileList.push_back(Expand(u"Public", u"%SystemDrive%\\" + l.publicFolder));
      profileList.push_back(Expand(u"Default", u"%SystemDrive%\\Users\\Default"));
    } else {
      profileList.push_back(Sz(u"AllUsersProfile", u"All Users"));
      profileList.push_back(Sz(u"DefaultUserProfile", u"Default User"));
    }
    const std::u16string list = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    // Both views share ProfileList.
    if (!Write(HKEY_LOCAL_MACHINE, list, profileList)) return false;
    if (!Write(HKEY_LOCAL_MACHINE, Join(list, kImageUserSid), {Expand(u"ProfileImagePath", C(l.profile))}))
      return false;

    struct Folder {
      const char16_t* name;
      const std::u16string* path;
    };
    const Folder userFolders[] = {{u"AppData", &l.roaming}, {u"Local AppData", &l.local}, {u"Cache", &l.cache},
                                  {u"Cookies", &l.cookies}, {u"History", &l.history},     {u"Desktop", &l.desktop},
                                  {u"Personal", &l.documents}};
    std::vector<Entry> shell, userShell;
    // Shell Folders get absolute paths as REG_SZ, User Shell Folders the same folders as
    // REG_EXPAND_SZ relative to %USERPROFILE%.
    for (const Folder& folder : userFolders) {
      shell.push_back(Sz(folder.name, C(*folder.path)));
      userShell.push_back(Expand(folder.name, UserRelative(l, *folder.path)));
    }
    const std::u16string explorer = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
    if (!Write(HKEY_CURRENT_USER, Join(explorer, u"Shell Folders"), shell)) return false;
    if (!Write(HKEY_CURRENT_USER, Join(explorer, u"User Shell Folders"), userShell)) return false;
    // Only the machine-wide Shell Folders are written per view; the user's keys under
    // HKEY_CURRENT_USER are written once.
    for (uint32_t view : Views()) {
      if (!Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                 {Sz(u"Common AppData", C(l.programData)), Sz(u"Common Desktop", C(Join(l.allUsers, u"Desktop")))},
                 view))
        return false;
    }
    return true;
  }

  bool EnvironmentKeys() {
    const Layout& l = layout_;
    const bool is64 = profile_.native64;
    std::u16string systemRoot = u"%SystemRoot%\\" + definition_.systemFolder;
    std::vector<Entry> machine = {
        Expand(u"ComSpec", systemRoot + u"\\cmd.exe"),
        Sz(u"OS", u"Windows_NT"),
        Expand(u"Path", systemRoot + u";%SystemRoot%;" + systemRoot + u"\\Wbem"),
        Sz(u"PATHEXT", u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH"),
        Sz(u"PROCESSOR_ARCHITECTURE", is64 ? u"AMD64" : u"x86"),
        Sz(u"NUMBER_OF_PROCESSORS", ToUtf16(std::to_string(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))))),
        Expand(u"TEMP", u"%SystemRoot%\\TEMP"),
        Expand(u"TMP", u"%SystemRoot%\\TEMP"),
        Expand(u"windir", u"%SystemRoot%"),
        Sz(u"USERNAME", u"SYSTEM"),
    };
    if (!Write(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", machine))
      return false;
    // The user's TEMP and TMP stay expandable through %USERPROFILE%, while Volatile Environment
    // below holds absolute paths.
    std::u16string temp = UserRelative(l, l.userTemp);
    if (!Write(HKEY_CURRENT_USER, u"Environment", {Expand(u"TEMP", temp), Expand(u"TMP", temp)})) return false;
    std::vector<Entry> volatileEnvironment = {
        Sz(u"APPDATA", C(l.roaming)), Sz(u"HOMEDRIVE", u"C:"), Sz(u"HOMEPATH", u"\\" + l.profile),
        Sz(u"USERNAME", user_),       Sz(u"USERPROFILE", C(l.profile)),
    };
    // LOCALAPPDATA is set only in the Users layout.
    if (definition_.usersFolder) volatileEnvironment.push_back(Sz(u"LOCALAPPDATA", C(l.local)));
    return Write(HKEY_CURRENT_USER, u"Volatile Environment", volatileEnvironment);
  }

  bool BrowserKeys() {
    const Layout& l = layout_;
    std::vector<Entry> ie = {Sz(u"Version", definition_.ieVersionValue)};
    // svcVersion is written only when the definition names one.
    if (!definition_.ieSvcVersion.empty()) ie.push_back(Sz(u"svcVersion", definition_.ieSvcVersion));
    for (uint32_t view : Views()) {
      if (!Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer", ie, view)) return false;
      // Each view points at its own Program Files, matching where WriteLauncher put the launchers.
      std::u16string folder = C(Join(view == KEY_WOW64_32KEY ? l.programFilesX86 : l.programFiles, u"Internet Explorer"));
      // The key's default value, the empty name, holds the launcher's full path; Path holds its
      // folder with a trailing semicolon.
      if (!Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE",
                 {Sz(u"", Join(folder, u"IEXPLORE.EXE")), Sz(u"Path", folder + u";")}, view))
        return false;
    }
    return true;
  }

  // The browser's zones, seeded by the zones facility for this Windows and its browser.
  bool ZoneKeys() {
    uint32_t browser = 0;  // the major version: the leading number of "11.0.19041.1"
    for (char16_t c : profile_.ieVersion) {
      // The first character that is not a digit ends the number. The limit is checked before each
      // digit is added, so "12345" stops at 1234 and the value cannot overflow; an empty version
      // gives 0.
      if (c < u'0' || c > u'9' || browser > 1000) break;
      browser = browser * 10 + (c - u'0');
    }
    return Check(SeedZoneDefaults({browser, profile_.majorVersion, profile_.native64}), u"the zone settings");
  }

  bool ProfileFile() {
    const MachineProfile& p = profile_;
    // Records the profile's values as given, including ones never written to the registry such as
    // suiteMask and productInfoType.
    nlohmann::json json = {
        {"profile", p.name},
        {"user", ToUtf8(user_)},
        {"native64", p.native64},
        {"wow64Process", p.wow64Process},
        {"majorVersion", p.majorVersion},
        {"minorVersion", p.minorVersion},
        {"buildNumber", p.buildNumber},
        {"servicePackMajor", p.servicePackMajor},
        {"servicePackMinor", p.servicePackMinor},
        {"productType", p.productType},
        {"suiteMask", p.suiteMask},
        {"productName", ToUtf8(p.productName)},
        {"csdVersion", ToUtf8(p.csdVersion)},
        {"ieVersion", ToUtf8(p.ieVersion)},
        {"edition", p.edition},
        {"productInfoType", p.productInfoType},
    };
    fs::path file = root_ / kProfileFileName;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Indented by two spaces, and the file is truncated first, so a rebuild replaces it.
    out << json.dump(2) << '\n';
    return out.flush() ? true : Fail("cannot write " + file.string());
  }

  fs::path root_;
  // References into the caller's definition, which BuildImage keeps alive for the whole Run.
  const ProfileDefinition& definition_;
  const MachineProfile& profile_;
  std::u16string user_;
  Layout layout_;
  std::string* error_ = nullptr;
};

std::string LinuxUserName() {
  // The account that called sudo comes first, unless that account is root.
  if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo && std::string(sudo) != "root") return sudo;
  // Next the account pkexec names by number; a number with no account entry falls through.
  if (const char* pkexec = std::getenv("PKEXEC_UID"); pkexec && *pkexec) {
    if (const passwd* entry = getpwuid(static_cast<uid_t>(std::strtoul(pkexec, nullptr, 10)))) return entry->pw_name;
  }
  // Otherwise the account running the program, unless that is root; root alone ends at "user".
  if (getuid() != 0)
    if (const passwd* entry = getpwuid(getuid())) return entry->pw_name;
  return "user";
}

}  // namespace

bool BuildImage(const fs::path& root, const ProfileDefinition& definition, const std::u16string& userName,
                std::string* error) {
  return Builder(root, definition, userName).Run(error);
}

std::u16string ChooseUserName() {
  std::u16string name = ToUtf16(LinuxUserName());
  // The name becomes a profile folder, so control characters and characters Windows forbids in
  // file names become '_': "a/b" gives "a_b".
  for (char16_t& c : name)
    if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) c = u'_';
  return name.empty() ? u"user" : name;
}

fs::path ProgramFolder() {
  std::error_code ec;
  // Linux's /proc/self/exe link names the running executable; when it cannot be read the result is
  // empty, and Links then makes a plain folder.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace Kestrilon::Platform
