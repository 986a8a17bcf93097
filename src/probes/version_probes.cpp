// The OS and browser version probes and the commands get_version and open_ie.
//
// What Windows reports through GetVersionExW, GetNativeSystemInfo and GetProductInfo comes from the
// system facility (on Linux, the machine image's profile); the build number comes from kernel32.dll's
// version block, and the product name and browser version from the registry.
#include "probes/probes.h"

#include <string_view>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/text.h"
#include "util/file_helpers.h"

namespace Kestrilon::Probes {
namespace {

using namespace Platform;

// These suite-mask bits match the Windows SDK's VER_SUITE_ flags. AppendVersion5 tests them
// against OsVersionInfo::suiteMask to choose the edition text for Windows 2000, XP and the Server
// 2003 family.
constexpr uint16_t VER_SUITE_ENTERPRISE = 0x0002;
constexpr uint16_t VER_SUITE_DATACENTER = 0x0080;
constexpr uint16_t VER_SUITE_PERSONAL = 0x0200;
constexpr uint16_t VER_SUITE_BLADE = 0x0400;
constexpr uint16_t VER_SUITE_STORAGE_SERVER = 0x2000;
constexpr uint16_t VER_SUITE_COMPUTE_SERVER = 0x4000;
constexpr uint16_t VER_SUITE_WH_SERVER = 0x8000;
// This limit counts UTF-16 characters including the terminator. ReadStringValue treats a longer
// value as unreadable, so 512 characters means at most 1024 bytes of data.
constexpr size_t kIeVersionChars = 512;
// In IsWindows10ProductName, a decoded name of 4131 characters still fits, because its size plus
// the terminator is exactly 4132. A name of 4132 characters answers false.
constexpr size_t kProductNameBytes = 4132;
// The browser path plus its terminator must stay below this limit, so a path of 1023 characters is
// already refused.
constexpr size_t kOpenIeBufferChars = 1024;

// Maps the minor number of NT 6.x to a product name, choosing the workstation or the server name.
// For example, minor 1 on a workstation gives "Windows 7". Any minor above 3 gives empty, so the
// text stays "Microsoft " followed only by the edition.
std::u16string_view Version6Name(uint32_t minor, bool workstation) {
  switch (minor) {
    case 0: return workstation ? u"Windows Vista" : u"Windows Server 2008";
    case 1: return workstation ? u"Windows 7" : u"Windows Server 2008 R2";
    case 2: return workstation ? u"Windows 8" : u"Windows Server 2012";
    case 3: return workstation ? u"Windows 8.1" : u"Windows Server 2012 R2";
    default: return u"";
  }
}

// Maps the product type that GetProductInfo reports to an edition suffix that carries its own
// leading space. Types 4 and 10 share one suffix, and any type not listed adds nothing.
std::u16string_view EditionSuffix(uint32_t productType) {
  switch (productType) {
    case 1: return u" 旗舰版";
    case 2: return u" 家庭普通版";
    case 3: return u" 家庭高级版";
    case 4:
    case 10: return u" 企业版";
    case 6: return u" 商用版";
    case 7: return u" Standard Edition";
    case 8: return u" 数据中心版";
    case 9: return u" Small Business Server";
    case 11: return u" 初级版";
    case 12: return u" Datacenter Edition (core installation)";
    case 13: return u" Standard Edition (core installation)";
    case 14: return u" Enterprise Edition (core installation)";
    case 15: return u" Enterprise Edition for Itanium-based Systems";
    case 17: return u" Web Server Edition";
    case 18: return u" Cluster Server Edition";
    case 25: return u" Small Business Server Premium Edition";
    case 48: return u" 专业版";
    default: return u"";
  }
}

// Appends the NT 5.x name: minor 0 for Windows 2000, 1 for XP and 2 for the Server 2003 family,
// with nothing for any other minor. The suite bits are tried in the order written, so the first
// match wins: a mask with both the datacenter and enterprise bits reads as datacenter.
void AppendVersion5(std::u16string& text, const OsVersionInfo& info, uint16_t architecture) {
  const bool workstation = info.productType == VER_NT_WORKSTATION;
  const uint16_t suite = info.suiteMask;
  if (info.minor == 0) {
    text += u"Windows 2000";
    if (workstation) text += u" 专业版";
    else if (suite & VER_SUITE_DATACENTER) text += u" 数据中心版";
    else if (suite & VER_SUITE_ENTERPRISE) text += u" 高级服务器版";
    else text += u" 服务器版";
  } else if (info.minor == 1) {
    text += u"Windows XP ";
    text += (suite & VER_SUITE_PERSONAL) ? u" 家庭版" : u" 专业版";
  } else if (info.minor == 2) {
    const bool serverR2 = false;  // GetSystemMetrics(SM_SERVERR2): no profile is Server 2003 R2
    if (serverR2) text += u"Windows Server 2003 R2";
    else if (suite & VER_SUITE_STORAGE_SERVER) text += u"Windows Storage Server 2003";
    else if (suite & VER_SUITE_WH_SERVER) text += u"Windows Home Server";
    else if (workstation && architecture == PROCESSOR_ARCHITECTURE_AMD64) text += u"Windows XP Professional x64 Edition";
    else text += u"Windows Server 2003";
    // A workstation in the 2003 family, such as XP Professional x64, ends here without an edition
    // suffix.
    if (workstation) return;
    if (architecture == PROCESSOR_ARCHITECTURE_IA64) {
      if (suite & VER_SUITE_DATACENTER) text += u" Datacenter Edition for Itanium-based Systems";
      else if (suite & VER_SUITE_ENTERPRISE) text += u" Enterprise Edition for Itanium-based Systems";
    } else if (architecture == PROCESSOR_ARCHITECTURE_AMD64) {
      if (suite & VER_SUITE_DATACENTER) text += u" Datacenter x64 Edition";
      else if (suite & VER_SUITE_ENTERPRISE) text += u" Enterprise x64 Edition";
      else text += u" Standard x64 Edition";
    } else {
      if (suite & VER_SUITE_COMPUTE_SERVER) text += u" Compute Cluster Edition";
      else if (suite & VER_SUITE_DATACENTER) text += u" Datacenter Edition";
      else if (suite & VER_SUITE_ENTERPRISE) text += u" Enterprise Edition";
      else if (suite & VER_SUITE_BLADE) text += u" Web Edition";
      else text += u" Standard Edition";
    }
  }
}

// The next search starts after the inserted text, so a replacement is never searched again. For
// example, "SP3 Service Pack 1" becomes "SP3 SP1".
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The SystemRoot variable falls back to C:\Windows when it is unset.
std::u16string SystemDirectory() {
  return GetWindowsEnvironmentVariable(u"SystemRoot").value_or(u"C:\\Windows") + u"\\System32";
}

// A string value that fits `chars` characters with its terminator, as a fixed buffer reads it.
bool ReadStringValue(const RegistryKey& key, std::u16string_view name, size_t chars, std::u16string& out) {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
  if (key.QueryValue(name, &type, data) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // The limit is measured in bytes of raw data, terminator included, before any decoding.
  if (data.size() > chars * sizeof(char16_t)) return false;
  std::u16string text;
  // The data is decoded as little-endian UTF-16 pairs, and an odd trailing byte is dropped. The
  // text is then cut at the first NUL.
  for (size_t i = 0; i + 1 < data.size(); i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  out = text.substr(0, text.find(u'\0'));
  return true;
}

}  // namespace

std::u16string OsVersionString() {
  OsVersionInfo info;
  if (!GetOsVersion(info)) return u"Error";
  FixedFileInfo kernel32;
  // Either read failing gives "Error" before anything is appended. The kernel32 read comes before
  // the platform test, so a missing file reports "Error" even on an unknown platform.
  if (!Util::ReadFileVersion(SystemDirectory() + u"\\kernel32.dll", &kernel32)) return u"Error";
  // The running system's numbers, whatever compatibility version the platform reports.
  info.major = kernel32.dwProductVersionMS >> 16;
  // For example, dwProductVersionMS 0x00060001 gives major 6 and minor 1, and dwProductVersionLS
  // 0x1DB10000 gives build 7601.
  info.minor = kernel32.dwProductVersionMS & 0xFFFF;
  info.build = kernel32.dwProductVersionLS >> 16;
  const uint16_t architecture = NativeProcessorArchitecture();

  // A major above 6 passes this test but takes neither branch below. For major 10, the text is
  // "Microsoft " plus the service pack, build and bit suffix.
  if (info.platformId != VER_PLATFORM_WIN32_NT || info.major <= 4) return u"未知版本的Windows";
  std::u16string text = u"Microsoft ";
  if (info.major == 6) {
    text += Version6Name(info.minor, info.productType == VER_NT_WORKSTATION);
    uint32_t productType = 0;
    // When GetProductInfo fails, the name stands without an edition.
    if (GetProductInfo(&productType)) text += EditionSuffix(productType);
  } else if (info.major == 5) {
    AppendVersion5(text, info, architecture);
  }
  if (!info.servicePack.empty()) {
    text += u" " + info.servicePack;
    // The replacement runs over the whole text, so "Windows 7 Service Pack 1" ends as "Windows 7
    // SP1".
    ReplaceAll(text, u"Service Pack ", u"SP");
  }
  text += ToUtf16(" (build " + std::to_string(static_cast<int32_t>(info.build)) + ")");
  if (info.major >= 6) {
    // Only NT 6 and later get a bit suffix, and an architecture other than these three adds none.
    if (architecture == PROCESSOR_ARCHITECTURE_AMD64 || architecture == PROCESSOR_ARCHITECTURE_ARM64) text += u" 64位";
    else if (architecture == PROCESSOR_ARCHITECTURE_INTEL) text += u" 32位";
  }
  return text;
}

bool IsWindows10ProductName() {
  RegistryKey key;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion", KEY_QUERY_VALUE,
                        key) != ERROR_SUCCESS)
    return false;
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
  // Unlike ReadStringValue, this check accepts only REG_SZ, so a REG_EXPAND_SZ product name
  // answers false.
  if (key.QueryValue(u"ProductName", &type, data) != ERROR_SUCCESS || type != REG_SZ) return false;
  // Read as an 8-bit string into a buffer of 4132 bytes: a longer value does not read.
  std::string name;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    // Each character outside ASCII becomes '?'. As a result, only the ASCII letters of "windows
    // 10" can match, compared after AsciiLower.
    name += c < 0x80 ? static_cast<char>(c) : '?';
  }
  if (name.size() + 1 > kProductNameBytes) return false;
  return AsciiLower(name).find("windows 10") != std::string::npos;
}

std::u16string InternetExplorerVersion() {
  RegistryKey key;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer", KEY_QUERY_VALUE, key) !=
      ERROR_SUCCESS)
    return {};
  std::u16string version;
  // A svcVersion that is missing, of another type or too long falls back to Version.
  if (ReadStringValue(key, u"svcVersion", kIeVersionChars, version)) return version;
  if (ReadStringValue(key, u"Version", kIeVersionChars, version)) return version;
  return {};
}

UI::ScriptValue GetVersionCommand(const UI::ScriptValue& name) {
  if (name.Kind() != UI::VT_BSTR) return {};
  // The name is converted to UTF-8 and compared exactly, so a different letter case gives the
  // empty result.
  const std::string which = ToUtf8(name.AsString());
  if (which == "ieversion") return UI::ScriptValue::String(InternetExplorerVersion());
  // The product-name check comes first. When it matches, OsVersionString is not computed at all.
  if (which == "sysversion")
    return UI::ScriptValue::String(IsWindows10ProductName() ? std::u16string(u"Windows 10") : OsVersionString());
  if (which == "appversion") return UI::ScriptValue::String(ToUtf16(ProgramVersion()));
  return {};
}

// Every path returns the empty value, so the page cannot tell whether the browser started. The
// steps run in order: argument kind, ProgramFiles, path length, host path, then user.
UI::ScriptValue OpenIeCommand(const UI::ScriptValue& address) {
  if (address.Kind() != UI::VT_BSTR) return {};
  // Program Files of the program's own view (Program Files (x86) for the 32-bit program on 64-bit
  // Windows), whatever App Paths says.
  const std::optional<std::u16string> programFiles = GetWindowsEnvironmentVariable(u"ProgramFiles");
  if (!programFiles || programFiles->empty()) return {};
  const std::u16string browser = *programFiles + u"\\Internet Explorer\\iexplore.exe";
  if (browser.size() + 1 >= kOpenIeBufferChars) return {};
  const std::filesystem::path program = ToHostPath(browser);
  // An empty host path stops the launch.
  if (program.empty()) return {};

  StartOptions options;
  // The browser runs as the signed-in user, never with root's rights; without such a user it does
  // not start at all.
  if (std::optional<SessionUser> user = FindSignedInUser()) {
    // When the program already runs as that user, the options are left at their defaults. If no
    // user is found and the program is not root, the browser starts with the program's own rights.
    if (!RunsAs(*user)) options.runAs = std::move(user);
  } else if (RunsAsRoot()) {
    return {};
  }
  ChildProcess child;
  // The address is the browser's one argument, exactly as the page gave it: no shell, no splitting.
  ChildProcess::Start({program.string(), ToUtf8(address.AsString())}, options, &child);
  return {};
}

}  // namespace Kestrilon::Probes
