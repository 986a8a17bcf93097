/*
 * Resolves a page's command name to its command number. The name table is a function-local static,
 * built once on first call; the namespace-scope reference below forces that first call during
 * static initialisation. After that, LookupCommand only reads the table.
 */
#include "app/commands.h"

namespace Kestrilon::App {

const std::map<std::u16string, int32_t>& CommandTable() {
  // The keys are case-sensitive, so "set_Log" and "Get_SM_info" match only with exactly these
  // capitals.
  static const std::map<std::u16string, int32_t> table = {
      {u"get_config", Commands::kGetConfig},     {u"save_settings", Commands::kSaveSettings},
      {u"load_settings", Commands::kLoadSettings}, {u"messagebox", Commands::kMessageBox},
      {u"open_ie", Commands::kOpenIe},           {u"get_data", Commands::kGetData},
      {u"is_key_connect", Commands::kIsKeyConnect}, {u"do_check", Commands::kDoCheck},
      {u"do_fix", Commands::kDoFix},             {u"do_install", Commands::kDoInstall},
      {u"get_version", Commands::kGetVersion},   {u"debug_print", Commands::kDebugPrint},
      {u"delay_ms", Commands::kDelayMs},         {u"call_js", Commands::kCallJs},
      {u"do_extra_startup", Commands::kDoExtraStartup}, {u"check_update", Commands::kCheckUpdate},
      {u"update_key_info", Commands::kUpdateKeyInfo}, {u"restart_app", Commands::kRestartApp},
      {u"http_post", Commands::kHttpPost},       {u"set_Log", Commands::kSetLog},
      {u"Get_SM_info", Commands::kGetSmInfo},    {u"mini_size", Commands::kMiniSize},
      {u"quit", Commands::kQuit},                {u"make_report", Commands::kMakeReport},
  };
  return table;
}

namespace {
// Builds the table during static initialisation, before any window exists.
[[maybe_unused]] const auto& g_commandTableAtStart = CommandTable();
}  // namespace

int32_t LookupCommand(const ScriptValue& name) {
  // A number passes through unchecked, so an unassigned value such as 20 comes back unchanged and
  // the dispatch switch's default case leaves the result empty.
  if (name.Kind() == UI::VT_I4) return name.AsI4();
  if (name.Kind() != UI::VT_BSTR) return -1;
  const auto& table = CommandTable();
  auto it = table.find(name.AsString());
  // An unknown name gives -1, which no command number uses.
  return it == table.end() ? -1 : it->second;
}

}  // namespace Kestrilon::App
