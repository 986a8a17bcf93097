// "uninstall": one uninstaller of a software item. Reads the entry's type ("cmd": the text is a command
// line, environment variables expanded; "regid": the text names a key under the Uninstall key of HKLM,
// else HKCU, whose UninstallString is the command line), the text and bit.
//
// A command line that is exactly the path of an existing file is a bare uninstaller: it is started quoted
// (its path may hold spaces) with the silent switch " /S", and the run waits for it and for every
// process it started, since common uninstallers hand over to a copy of themselves and exit.
#include <filesystem>
#include <system_error>

#include "engine/engine.h"
#include "engine/item_classes.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "util/file_helpers.h"

namespace Kestrilon::Assistant {
namespace {

using namespace Platform;
namespace fs = std::filesystem;

constexpr std::u16string_view kUninstallKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr size_t kMaxUninstallStringChars = 511;

struct UninstallerEntry {
  std::string type;
  std::u16string text;
};

UninstallerEntry Parse(const ConfigEntry& entry) { return {entry.Attribute("type"), ToUtf16(entry.text)}; }

// The UninstallString of the named key, from the machine's Uninstall key, else the user's.
std::u16string UninstallString(const std::u16string& keyName, const Wow64View& view) {
  const std::u16string path = std::u16string(kUninstallKey) + keyName;
  RegistryKey key;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, path, view.RegistryAccess(KEY_READ), key) != ERROR_SUCCESS &&
      RegistryKey::Open(HKEY_CURRENT_USER, path, view.RegistryAccess(KEY_READ), key) != ERROR_SUCCESS)
    return {};
  std::u16string command;
  // The program reads it into a buffer of 512 characters: a longer one counts as not read.
  if (key.GetString(u"UninstallString", command) != ERROR_SUCCESS || command.size() > kMaxUninstallStringChars)
    return {};
  return command;
}

bool IsExistingFile(const std::u16string& path, const Wow64View& view) {
  const auto native = view.NativeFiles();
  const fs::path host = ToHostPath(path);
  std::error_code error;
  return !host.empty() && fs::exists(host, error) && !fs::is_directory(host, error);
}

class ItemUninstall final : public ICheckFix {
 public:
  int32_t CheckEntry(const ConfigEntry&) override { return kPass; }

  int32_t FixEntry(const ConfigEntry& entry) override {
    if (IsSkippedOn32Bit(entry)) return kPass;
    const Wow64View view(entry);
    const UninstallerEntry uninstaller = Parse(entry);
    std::u16string command;
    if (uninstaller.type == "cmd") command = Util::ExpandEnvironmentPath(uninstaller.text);
    else if (uninstaller.type == "regid") command = UninstallString(uninstaller.text, view);
    if (command.empty()) return kFail;

    // Exit codes are not examined; the waits have no limit of their own, but end when something else
    // ends the uninstaller. A process starts with the redirection on: a 64-bit entry's uninstaller in the
    // native system folder is started by that folder's alias.
    if (IsExistingFile(command, view)) {
      const std::u16string program = view.Uses64BitView() ? NativeSystemPath(command) : command;
      Util::LaunchProcessAndWaitForTree(u"\"" + program + u"\" /S");
    } else {
      Util::LaunchProcess(command, /*wait=*/true, /*asSignedInUser=*/false);  // a quoted one gets no /S
    }
    return kPass;
  }
};

}  // namespace

std::unique_ptr<ICheckFix> MakeItemUninstall() { return std::make_unique<ItemUninstall>(); }

}  // namespace Kestrilon::Assistant
