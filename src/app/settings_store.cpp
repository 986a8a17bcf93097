// The settings store over the machine image's registry.
#include <cstdio>

#include "app/commands.h"
#include "config/config.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace Kestrilon::App {
namespace {

using namespace Platform;

// Opens (creating what is missing) the section's key for reading and writing.
bool OpenSection(std::u16string_view section, RegistryKey& key) {
  // Even a read creates the section's key under HKEY_CURRENT_USER, so a get for a new user leaves
  // an empty key behind. If the key cannot be opened, each getter returns its default and each
  // writer returns false.
  return RegistryKey::Create(HKEY_CURRENT_USER, SettingsKeyPath(section), KEY_READ | KEY_WRITE, key) ==
         ERROR_SUCCESS;
}

}  // namespace

std::u16string ApplicationName() { return u"kestrilon-assistant"; }

// An empty section names the application's own key. A section "X" gives
// "Software\Kestrilon\kestrilon-assistant\X".
std::u16string SettingsKeyPath(std::u16string_view section) {
  std::u16string path = u"Software\\Kestrilon\\" + ApplicationName();
  if (!section.empty()) path.append(u"\\").append(section);
  return path;
}

int32_t GetProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue) {
  RegistryKey sectionKey;
  if (!OpenSection(section, sectionKey)) return defaultValue;
  uint32_t value = 0;
  if (sectionKey.GetDword(key, value) != ERROR_SUCCESS) return defaultValue;
  // The DWORD comes back through the same cast WriteProfileInt uses, so a stored -1 (0xFFFFFFFF)
  // reads as -1 again.
  return static_cast<int32_t>(value);
}

std::u16string GetProfileString(std::u16string_view section, std::u16string_view key,
                                std::u16string_view defaultValue) {
  RegistryKey sectionKey;
  std::u16string value;
  // A missing key, a missing value or a failed read each yield a copy of the default.
  if (!OpenSection(section, sectionKey) || sectionKey.GetString(key, value) != ERROR_SUCCESS)
    return std::u16string(defaultValue);
  return value;
}

bool WriteProfileInt(std::u16string_view section, std::u16string_view key, int32_t value) {
  RegistryKey sectionKey;
  return OpenSection(section, sectionKey) && sectionKey.SetDword(key, static_cast<uint32_t>(value)) == ERROR_SUCCESS;
}

bool WriteProfileString(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  RegistryKey sectionKey;
  return OpenSection(section, sectionKey) && sectionKey.SetString(key, value, REG_SZ) == ERROR_SUCCESS;
}

std::u16string ConfigurationSource() {
  // A non-empty ConfigUrl setting of this user takes precedence; an empty one counts as unset.
  const std::u16string setting = GetProfileString(kSettingsSection, u"ConfigUrl", u"");
  if (!setting.empty()) return setting;
  std::string ignored;
  std::u16string source = Config::DefaultConfigUrl(&ignored);
  // A non-empty text from DefaultConfigUrl is shown with a "kestrilon: " prefix on stderr and in
  // the log. The default source is still returned.
  if (!ignored.empty()) {
    const std::string line = "kestrilon: " + Platform::VisibleUtf8(ignored);
    std::fprintf(stderr, "%s\n", line.c_str());
    WriteLogLine(line.c_str());
  }
  return source;
}

}  // namespace Kestrilon::App
