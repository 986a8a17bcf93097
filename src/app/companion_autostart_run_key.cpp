// The tray companion's autostart on Windows: a command line in the user's Run key, which Windows starts at
// sign-in. The installed copy is the one the setup program put in the folder its Programs-list entry names.
#include <system_error>

#include "app/commands.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace Kestrilon::App {

bool IsInstalledCopy() {
  Platform::RegistryKey entry;
  std::u16string location;
  // The setup program is a 32-bit program as this one is: both see the same view of HKLM\Software.
  if (Platform::RegistryKey::Open(Platform::HKEY_LOCAL_MACHINE, kUninstallKey, Platform::KEY_QUERY_VALUE, entry) !=
          Platform::ERROR_SUCCESS ||
      entry.GetString(u"InstallLocation", location) != Platform::ERROR_SUCCESS || location.empty())
    return false;
  std::error_code error;
  return std::filesystem::equivalent(std::filesystem::path(location), Platform::ModuleFileName().parent_path(), error);
}

bool UpdateCompanionAutostart(bool wanted, const std::filesystem::path& companion,
                              const std::vector<std::string>& arguments) {
  Platform::RegistryKey run;
  if (Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER, kCompanionRunKey,
                                    Platform::KEY_SET_VALUE | Platform::KEY_QUERY_VALUE, run) != Platform::ERROR_SUCCESS)
    return false;
  if (!wanted) {
    const int32_t removed = run.DeleteValue(kCompanionRunValue);
    return removed == Platform::ERROR_SUCCESS || removed == Platform::ERROR_FILE_NOT_FOUND;
  }
  // The program quoted whatever its path, as Windows advises for the Run key.
  std::u16string line = u"\"" + companion.u16string() + u"\"";
  for (const std::string& argument : arguments) line += u" " + Platform::QuoteArgument(Platform::ToUtf16(argument));
  return run.SetString(kCompanionRunValue, line) == Platform::ERROR_SUCCESS;
}

}  // namespace Kestrilon::App
