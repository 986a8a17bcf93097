// The commands get_config and get_data, and the address get_config asks when the user set none.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "config/built_in_address.h"
#include "config/config.h"
#include "platform/fd/fd.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "host/host.h"

namespace Kestrilon::Config {
namespace {

// A text of the document for the page: a document in another encoding than UTF-8 (GBK) shows its bytes
// as \xNN instead of losing them.
std::u16string PageText(std::string_view text) { return Platform::ToUtf16(Platform::VisibleUtf8(text)); }

}  // namespace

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

namespace {

// The text of the system's address file; nothing when there is none or it is not used (`ignored` then
// says why).
std::optional<std::string> ReadSystemConfigUrlFile(std::string& ignored) {
  const std::filesystem::path path = SystemConfigUrlFile();
#ifdef _WIN32
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
#else
  // The file chooses the bank, and so the installers its users run: only root may have written it.
  std::string why;
  const Platform::UniqueFd file = Platform::OpenRootOwnedFile(path, why);
  if (!file.IsOpen()) {
    if (!why.empty()) ignored = path.string() + " is not used: " + why;
    return std::nullopt;
  }
  constexpr size_t kMaxBytes = 64 * 1024;  // an address, a few comments
  std::string text(kMaxBytes, '\0');
  text.resize(Platform::ReadFully(file.Get(), text.data(), text.size()));
  return text;
#endif
}

}  // namespace

std::u16string DefaultConfigUrl(std::string* ignored) {
  std::string why;
  const std::optional<std::string> text = ReadSystemConfigUrlFile(why);
  if (ignored) *ignored = why;
  std::string_view rest = text ? std::string_view(*text) : std::string_view();
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = Platform::TrimWhitespace(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.empty() && line.front() != '#') return Platform::ToUtf16(line);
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
      UI::SetItemInfo(static_cast<uint32_t>(i), property, PageText(item->Attribute(property)));
  }
  // The key state after the items, as a device change would report it.
  if (UI::IBSDialog* dialog = UI::ApplicationDialog())
    dialog->CallScriptFunction(u"isAnyKeyConnect", nullptr, 0, nullptr);
  return {};
}

UI::ScriptValue GetDataCommand(const UI::ScriptValue& name) {
  if (!name.IsString()) return {};
  return UI::ScriptValue::String(PageText(TheConfiguration().GetDataValue(Platform::ToUtf8(name.AsString()))));
}

}  // namespace Kestrilon::Config
