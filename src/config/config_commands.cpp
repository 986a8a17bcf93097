// The commands get_config and get_data, and the address get_config asks when the user set none.
#include <fstream>

#include "config/built_in_address.h"
#include "config/config.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "host/host.h"

namespace Kestrilon::Config {

std::filesystem::path SystemConfigUrlFile() {
  const std::optional<std::string> folder = Platform::GetProcessEnvironmentVariable("KESTRILON_SYSTEM_CONFIG_DIR");
  if (folder && !folder->empty()) return Platform::PathFromUtf8(*folder) / "config-url";
#ifdef _WIN32
  // Where an administrator's settings for every user live on Windows.
  const std::u16string programData = Platform::GetWindowsEnvironmentVariable(u"ProgramData").value_or(u"C:\\ProgramData");
  return std::filesystem::path(programData) / u"Kestrilon" / u"config-url";
#else
  return std::filesystem::path("/etc/kestrilon") / "config-url";
#endif
}

std::u16string BuiltInConfigUrl() { return Platform::ToUtf16(kBuiltInConfigUrl); }

std::u16string DefaultConfigUrl() {
  std::ifstream file(SystemConfigUrlFile());
  std::string line;
  while (std::getline(file, line)) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    return Platform::ToUtf16(line.substr(first, line.find_last_not_of(" \t\r") + 1 - first));
  }
  return BuiltInConfigUrl();
}

std::u16string ConfigurationAddress(std::u16string_view configUrlSetting) {
  return configUrlSetting.empty() ? DefaultConfigUrl() : std::u16string(configUrlSetting);
}

std::u16string NoBankConfiguredMessage() {
  return u"未配置银行：没有银行配置文件的地址。\n请用 kestrilon-assistant --config-url 地址 为本用户设置，"
         u"或由管理员将地址写入 " + SystemConfigUrlFile().u16string() + u"（对所有用户有效）。";
}

UI::ScriptValue GetConfigCommand(std::u16string_view configUrlSetting, const std::function<void()>& quit) {
  const std::u16string source = ConfigurationAddress(configUrlSetting);
  if (source.empty()) {
    UI::ShowErrorMessage(NoBankConfiguredMessage());
    if (quit) quit();
    return {};
  }
  if (LoadConfiguration(source) < 0) {
    UI::ShowErrorMessage(u"获取配置失败，请检查您的网络。");
    if (quit) quit();
    return {};
  }
  Configuration& config = TheConfiguration();
  const size_t count = config.ItemCount();
  for (size_t i = 0; i < count; ++i) {
    const ConfigItem* item = config.GetItem(i);
    if (item == nullptr) continue;
    for (const char* property : {"name", "type", "keyid", "flag"})
      UI::SetItemInfo(static_cast<uint32_t>(i), property, Platform::ToUtf16(item->Attribute(property)));
  }
  // The key state after the items, as a device change would report it.
  if (UI::IBSDialog* dialog = UI::ApplicationDialog())
    dialog->CallScriptFunction(u"isAnyKeyConnect", nullptr, 0, nullptr);
  return {};
}

UI::ScriptValue GetDataCommand(const UI::ScriptValue& name) {
  if (!name.IsString()) return {};
  return UI::ScriptValue::String(
      Platform::ToUtf16(TheConfiguration().GetDataValue(Platform::ToUtf8(name.AsString()))));
}

}  // namespace Kestrilon::Config
