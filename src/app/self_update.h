#pragma once
// The program's own update: the configuration's update record (its appinfo elements) is the version
// test, and the engine's installation run applies it, replacing the running program's file; a run that
// leaves the record satisfied restarts the program.
#include "host/host.h"
#include "host/script_value.h"
#include "net/http.h"

namespace Kestrilon::App {

// Texts of the update's prompts (string resources).
inline constexpr uint32_t IDS_UPDATE_QUESTION = 104;     // "应用程序有更新发布\n是否立即应用"
inline constexpr uint32_t IDS_UPDATE_MANDATORY = 105;    // "应用程序有重要更新\n需要立即应用"
inline constexpr uint32_t IDS_UPDATE_FOUND = 106;        // "发现更新"
inline constexpr uint32_t IDS_UPDATE_NOW = 107;          // "立即更新"
inline constexpr uint32_t IDS_UPDATE_LATER = 108;        // "稍后更新"
inline constexpr uint32_t IDS_UP_TO_DATE = 255;          // "应用程序为当前最新版本。"
inline constexpr uint32_t IDS_NO_UPDATE_NEEDED = 256;    // "无需更新"
inline constexpr uint32_t IDS_UPDATE_NOT_APPLICABLE = 257;  // "当前用户不能替换本程序的文件，无法应用更新。…"
inline constexpr uint32_t IDS_CANNOT_UPDATE = 258;          // "无法应用更新"
inline constexpr uint32_t IDS_UPDATE_FILE_IN_USE = 259;     // "本程序的文件正在使用中，…"

// True when the update record's detect entries do not all pass (checked up to the first failure).
// `mandatory` (may be null) is set when the record's imperative attribute is "true" in any letter
// case or "1".
bool UpdateAvailable(bool* mandatory);

// Progress of the update's downloads: passed to the page's setProgress with index -1 when the
// percentage moved by more than one point since the last report, or is 0.
void UpdateProgressCallback(const Network::DownloadProgress& progress);

// check_update(interactive): a2's low 16 bits non-zero means the user asked. Empty result. A copy whose
// folder this user may not write (one the package manager installed) is not updated: an interactive
// check says so, a silent one says nothing. A program file that can be neither replaced nor set aside (an
// earlier copy still runs) is not left for Windows' next start: the update says so and restarts nothing.
UI::ScriptValue CheckUpdateCommand(UI::IBSDialog* host, const UI::ScriptValue& interactive);

}  // namespace Kestrilon::App
