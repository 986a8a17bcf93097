// The support report: the page's check-all and "一键修复" replayed through the command bridge, in the
// page's order and with the page's texts, and what the item classes found where a row failed.
#include "app/support_report.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/report_texts.h"
#include "config/config.h"
#include "host/host.h"
#include "host/script_json.h"
#include "net/http.h"
#include "platform/fs/fs.h"
#include "platform/pe/pe.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/userfolders/userfolders.h"
#include "probes/probes.h"

namespace Kestrilon::App {
namespace {

using json = nlohmann::ordered_json;
using UI::ScriptValue;

// The page's check list, in its order, with its texts (js/kestrilon.js, check_info): the type sent, the
// row's name, its texts for passing and failing, and the label of its repair (empty: none).
struct PageRow {
  const char* type;
  const char* name;
  const char* passText;
  const char* failText;
  // An empty label means the row has no repair: RunFixAll tests its first character and skips the
  // row.
  const char* repair;
  // ReportHtml matches this against its own three group titles, so a row whose group is not one of
  // them is left out of the HTML, though not out of the JSON.
  const char* group;
};
// This order is the order of the check-all and of each group's rows in both reports. RowOf falls
// back to the first entry.
constexpr PageRow kPageRows[] = {
    {"registry", "注册表", "正常", "异常", "修复", "操作系统检测"},
    {"host", "HOST文件", "正常", "异常", "修复", "操作系统检测"},
    {"cfca", "CFCA根证书", "正常", "异常", "修复", "操作系统检测"},
    {"level", "IE安全级别", "正常", "异常", "修复", "浏览器检测"},
    {"iehomepage", "首页锁定", "正常", "异常", "修复", "浏览器检测"},
    {"compatibility", "兼容性站点加入", "已加入", "未加入", "加入", "浏览器检测"},
    {"trust", "网银可信站点", "已加入", "未加入", "加入", "浏览器检测"},
    {"cache", "缓存", "\u00a0", "\u00a0", "清除", "浏览器检测"},  // the page's no-break space
    {"connection", "网络连接", "正常", "异常", "", "网络检测"},
    {"url", "网银服务", "正常", "异常", "", "网络检测"},
    {"dns", "DNS解析", "正常", "异常", "", "网络检测"},
};
// Holds every counted item whose type is not "key"; counted key items go to a group of their own.
constexpr const char* kItemGroup = "控件与驱动检测";

// The page's key list (key_info): the key type, its name, its device id and its provider.
struct PageKey {
  const char* type;
  const char* name;
  const char* keyid;
  const char* cspname;
};
// A key's index here is the second argument of is_key_connect and the index KeySubject asks about.
// Its type is compared with a "key" item's flag to decide whether that item counts.
constexpr PageKey kPageKeys[] = {
    {"FT2", "飞天二代", "0x096E0713", "EnterSafe Interpass3000 CSP for Quorvane V1.0"},
    {"HT2", "海泰二代", "0xD4490004", "Haitai HaiKey 3000 CSP For Quorvane"},
};

constexpr const char* kVerdictPass = "您的电脑已达到安全要求，可放心登录网银";
constexpr const char* kVerdictFail = "对不起，您的电脑不符合安全要求，请修复";

// Any status other than 0 to 2 reads as not installed, and so does the 3 that ItemStatus returns
// for an unreadable answer.
const char* ItemStatusText(int32_t status) {
  switch (status) {
    case 0: return "已安装";
    case 1: return "已禁用";
    case 2: return "有升级";
    default: return "未安装";
  }
}

// A command as the page sends it, its text and the answer it got.
ReportCommand Sent(const char* name, const ScriptValue& a2, const ScriptValue& a3, const ScriptValue& result) {
  // The command is recorded as a JSON array: the name, a2 and a3 only when a3 is not empty. An
  // is_key_connect call therefore has three elements, and a do_check call has two.
  json command = json::array({name, UI::EncodeValue(a2)});
  if (a3.Kind() != UI::VT_EMPTY) command.push_back(UI::EncodeValue(a3));
  ReportCommand sent{command.dump(), ""};
  // String answers are kept in UTF-8 and booleans as "true" or "false". Any other kind leaves the
  // answer empty, which shows as "（无）" in the HTML.
  if (result.IsString()) sent.answer = Platform::ToUtf8(result.AsString());
  else if (result.Kind() == UI::VT_BOOL) sent.answer = result.AsBool() ? "true" : "false";
  return sent;
}

// Sends one command as the page does and keeps its text and answer.
ReportCommand Send(UI::IBSDialog* host, const char* name, const ScriptValue& a2, const ScriptValue& a3 = {}) {
  ScriptValue result;
  // Goes through OnScriptCommand, the path the page's own calls take: the name as a UTF-16 string
  // and the last two arguments empty.
  OnScriptCommand(result, host, ScriptValue::String(Platform::ToUtf16(name)), a2, a3, {}, {});
  return Sent(name, a2, a3, result);
}

// The answer as the page parses it: its JSON object, or null when it cannot be read.
json ParseAnswer(const std::string& answer) {
  // With exceptions off, malformed JSON comes back discarded rather than throwing. That value, or
  // any non-object, becomes null, so callers' is_object tests fail.
  json parsed = json::parse(answer, nullptr, false);
  return parsed.is_object() ? parsed : json();
}

bool RowPassed(const PageRow& row, const ReportCommand& check) {
  if (std::string_view(row.type) == "cache") return true;  // the cache row always shows as passing
  const json parsed = ParseAnswer(check.answer);
  // Only a "result" that is exactly JSON true passes: "result":1 or "result":"true" fails the row.
  return parsed.is_object() && parsed.value("result", json()) == json(true);
}

int32_t ItemStatus(const ReportCommand& check) {
  const json parsed = ParseAnswer(check.answer);
  const json result = parsed.is_object() ? parsed.value("result", json()) : json();
  // A missing or non-integer result gives 3. ItemStatusText shows 3 as not installed, and Verdict
  // and RunFixAll treat it as failing.
  return result.is_number_integer() ? result.get<int32_t>() : 3;
}

const PageRow& RowOf(const ReportRow& row) {
  for (const PageRow& page : kPageRows)
    if (row.type == page.type) return page;
  // Every row that MakeSupportReport builds takes its type from kPageRows, so the fallback is
  // reached only by a row made elsewhere.
  return kPageRows[0];
}

// The page's check of a row or item, only judged: the report's own check-all changes nothing.
ReportCommand Judge(const ScriptValue& argument) {
  ScriptValue result;
  // The probe judges without repairing anything. The result is still recorded under the name
  // "do_check", as the page would send it.
  Probes::DoCheckReadOnly(argument, result);
  return Sent("do_check", argument, {}, result);
}

// `judge`: the check changes nothing; otherwise it is the page's own, sent through the command bridge.
void CheckRow(ReportRow& row, UI::IBSDialog* host, bool judge) {
  const ScriptValue type = ScriptValue::String(Platform::ToUtf16(row.type));
  row.check = judge ? Judge(type) : Send(host, "do_check", type);
  const PageRow& page = RowOf(row);
  row.passed = RowPassed(page, row.check);
  row.statusText = row.passed ? page.passText : page.failText;
  // Findings are collected only for a failing row; a passing row keeps an empty list.
  row.failures = row.passed ? std::vector<Assistant::EntryFinding>{} : Probes::DescribeRowFailures(row.type);
}

void CheckItem(ReportItem& item, UI::IBSDialog* host, bool judge) {
  const ScriptValue index = ScriptValue::I4(static_cast<int32_t>(item.index));
  item.check = judge ? Judge(index) : Send(host, "do_check", index);
  item.status = ItemStatus(item.check);
  item.statusText = ItemStatusText(item.status);
  // Findings are collected for every status but 0, so a disabled item (1) or an item with an
  // upgrade (2) also lists them.
  item.failures = item.status == 0 ? std::vector<Assistant::EntryFinding>{} : Probes::DescribeItemFailures(item.index);
}

std::string KeySubject(uint32_t index) {
  UI::IBSDialog* dialog = UI::ApplicationDialog();
  if (dialog == nullptr) return {};
  // The dialog takes the page's arguments last first.
  const ScriptValue args[] = {ScriptValue::String(u"subject"), ScriptValue::UI4(index)};
  ScriptValue result;
  // A failed call or a non-string result leaves the subject empty; the HTML then shows the key as
  // inserted with no subject.
  if (Platform::Failed(dialog->CallScriptFunction(u"getKeyInfo", args, 2, &result)) || !result.IsString()) return {};
  return Platform::ToUtf8(result.AsString());
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // UTC in ISO 8601 form with a trailing "Z".
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string ProgramVersion() {
  Platform::FixedFileInfo info;
  if (!Platform::ReadFixedFileInfo(Platform::ModuleFileName(), &info)) return {};
  return std::to_string(info.dwFileVersionMS >> 16) + "." + std::to_string(info.dwFileVersionMS & 0xFFFF) + "." +
         std::to_string(info.dwFileVersionLS >> 16) + "." + std::to_string(info.dwFileVersionLS & 0xFFFF);
}

std::string WindowsEdition() {
  Platform::RegistryKey key;
  std::u16string edition;
  if (Platform::RegistryKey::Open(Platform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                  Platform::KEY_READ, key) == Platform::ERROR_SUCCESS)
    key.GetString(u"EditionID", edition);
  // A missing key or value leaves the edition empty, and the HTML then omits the parenthesis after
  // the system name.
  return Platform::ToUtf8(edition);
}

void DescribeMachine(ReportMachine& machine) {
  const ScriptValue shown = Probes::GetVersionCommand(ScriptValue::String(u"sysversion"));
  machine.windows = shown.IsString() ? Platform::ToUtf8(shown.AsString()) : "";
  machine.windowsVersion = Platform::ToUtf8(Probes::OsVersionString());
  machine.edition = WindowsEdition();
  machine.browser = Platform::ToUtf8(Probes::InternetExplorerVersion());
  // 64 only when the process runs under WOW64, a 32-bit process on 64-bit Windows; otherwise 32.
  machine.bits = Platform::IsWow64Process() ? 64 : 32;
  machine.programVersion = ProgramVersion();
}

bool LoadTheConfiguration(const ReportOptions& options, ReportMachine& machine, std::string& error) {
  Config::LoadRecord last = Config::LastLoad();
  // A load counts only if its result is not negative and the configuration has at least one item
  // or group.
  const bool loaded = last.result >= 0 && (Config::TheConfiguration().ItemCount() > 0 ||
                                           !Config::TheConfiguration().Groups().empty());
  if (options.loadConfiguration || !loaded) {
    const std::u16string source = ConfigurationSource();
    // Without a source there is nothing to check. The error names both places a source can be set.
    if (source.empty()) {
      error = "no bank is configured: kestrilon-assistant --config-url URL sets this user's, " +
              Platform::ToUtf8(Config::SystemConfigUrlFile().u16string()) + " every user's";
      return false;
    }
    Config::LoadConfiguration(source);
    last = Config::LastLoad();
  }
  machine.configUrl = Platform::ToUtf8(last.source);
  // "http" at position 0 also matches "https", so both count as the server.
  const bool fromNetwork = Platform::ToUtf8(last.source).rfind("http", 0) == 0;
  // S_FALSE marks the cached copy and is tested first, so a cached network configuration reports
  // "cached", not "server".
  machine.configSource = last.result == Platform::S_FALSE ? "cached" : fromNetwork ? "server" : "file";
  // A problem seen by the load is reported in preference to the HTTP client's general TLS advice.
  machine.network = last.networkProblem.empty() ? Network::AssistantHttp().TlsAdvice() : last.networkProblem;
  if (last.result < 0) {
    error = "the configuration " + machine.configUrl + " could not be fetched and there is no cached copy";
    if (!last.networkProblem.empty()) error += ": " + last.networkProblem;
    return false;
  }
  return true;
}

// The page's verdict (do_test_all): every row passes, every item is installed, a key's driver counting
// only while that key is plugged in.
bool Verdict(const SupportReport& report) {
  for (const ReportRow& row : report.rows)
    if (!row.passed) return false;
  for (const ReportItem& item : report.items)
    if (item.counted && item.status != 0) return false;
  return true;
}

// Each finding from before a repair beside what its entry shows now (`now` lists every entry in the same
// order, so each is looked for after the last one found).
std::vector<ReportRepairedEntry> BesideNow(const std::vector<Assistant::EntryFinding>& before,
                                           const std::vector<Assistant::EntryFinding>& now) {
  std::vector<ReportRepairedEntry> entries;
  size_t next = 0;
  for (const Assistant::EntryFinding& finding : before) {
    size_t at = next;
    while (at < now.size() && now[at].entry != finding.entry) ++at;
    if (at < now.size()) {
      entries.push_back({finding, now[at]});
      next = at + 1;
    } else {
      // An entry not found in `now`, such as a finding with an empty entry, is paired with a
      // passing result and an empty finding. `next` stays where it was.
      entries.push_back({finding, {finding.entry, Assistant::kPass, {}}});  // a group-wide finding gone
    }
  }
  return entries;
}

void RunFixAll(SupportReport& report, UI::IBSDialog* host) {
  for (ReportRow& row : report.rows) {
    if (*RowOf(row).repair == '\0' || row.passed) continue;
    // Rows have no numeric status; 3 only fills the field. BeforeJson uses `passed` and the status
    // text for rows.
    ReportBefore before{row.check, row.passed, 3, row.statusText, {}};
    // Copied before CheckRow replaces row.failures with the state after the repair.
    const std::vector<Assistant::EntryFinding> found = row.failures;
    ReportRepair repair{row.name, Send(host, "do_fix", ScriptValue::String(Platform::ToUtf16(row.type))), {}, false};
    // The re-check goes through the command bridge as the page's own check would, not through the
    // read-only judge.
    CheckRow(row, host, false);
    // Compared against every entry of the row now, not only the ones still failing, so a repaired
    // entry shows its passing state.
    before.failures = BesideNow(found, Probes::DescribeRowEntries(row.type));
    row.before = std::move(before);
    repair.check = row.check;
    repair.passed = row.passed;
    report.repairs.push_back(std::move(repair));
  }
  for (ReportItem& item : report.items) {
    // Installed items and uncounted key drivers are skipped. The rest get do_install with their
    // configuration index.
    if (item.status == 0 || !item.counted) continue;
    ReportBefore before{item.check, false, item.status, item.statusText, {}};
    const std::vector<Assistant::EntryFinding> found = item.failures;
    ReportRepair repair{item.name, Send(host, "do_install", ScriptValue::I4(static_cast<int32_t>(item.index))), {}, false};
    CheckItem(item, host, false);
    before.failures = BesideNow(found, Probes::DescribeItemEntries(item.index));
    item.before = std::move(before);
    repair.check = item.check;
    // An item's repair succeeds only when its re-check reports status 0.
    repair.passed = item.status == 0;
    report.repairs.push_back(std::move(repair));
  }
}

// A finding with its texts in English (stable, for programs) and in Chinese (as people read them).
json FindingJson(const Assistant::EntryFinding& failure) {
  json entry = {{"entry", failure.entry}};
  if (failure.finding.value) entry["value"] = *failure.finding.value;
  entry.update({{"result", failure.result},
                {"found", failure.finding.found},
                {"wanted", failure.finding.wanted},
                {"found_zh", ChineseFindingText(failure.finding.found)},
                {"wanted_zh", ChineseFindingText(failure.finding.wanted)}});
  return entry;
}

json FindingsJson(const std::vector<Assistant::EntryFinding>& failures) {
  json list = json::array();
  for (const Assistant::EntryFinding& failure : failures) list.push_back(FindingJson(failure));
  return list;
}

json CommandJson(const ReportCommand& sent) {
  json command = json::parse(sent.command, nullptr, false);
  // Commands are stored as JSON text and parsed back here so they embed as arrays. Text that does
  // not parse is kept as a string.
  return {{"command", command.is_discarded() ? json(sent.command) : command}, {"answer", sent.answer}};
}

// A repaired row's or item's check before the repair: each finding then, with what its entry shows now.
json BeforeJson(const ReportBefore& before, bool isItem) {
  json out = CommandJson(before.check);
  if (isItem) {
    out["status"] = before.status;
    out["status_text"] = before.statusText;
  } else {
    out["passed"] = before.passed;
    // For rows "status" holds the status text, whereas for items it holds the number and the text
    // goes in "status_text".
    out["status"] = before.statusText;
  }
  json failures = json::array();
  for (const ReportRepairedEntry& entry : before.failures) {
    json failure = FindingJson(entry.before);
    failure["now"] = {{"result", entry.now.result},
                      {"found", entry.now.finding.found},
                      {"found_zh", ChineseFindingText(entry.now.finding.found)}};
    failures.push_back(std::move(failure));
  }
  out["failures"] = std::move(failures);
  return out;
}

// ---- HTML

// Text for the page, made valid UTF-8 first (what the machine holds may be GBK).
std::string Escape(std::string_view text) {
  std::string out;
  // Escaping runs over the bytes of the made-visible UTF-8. Bytes of multibyte characters never
  // equal these ASCII characters, so they pass through unchanged.
  for (char c : Platform::VisibleUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr const char* kHtmlStyle = R"(
body { margin: 0; padding: 16px; background: #fff; color: #333; font-size: 13px;
  font-family: "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC", sans-serif; }
#main { max-width: 900px; margin: 0 auto; border: 1px solid #1d5f9e; background: #f4f8fc; }
#ui_title { height: 36px; line-height: 36px; color: #fff; padding-left: 12px; font-size: 15px; font-weight: bold;
  background: linear-gradient(#2f84cf, #1d5f9e); }
#content { padding: 12px 16px; }
.summary { padding: 8px 12px; margin-bottom: 10px; border: 1px solid #d5e2ef; background: #fff; }
#check_result { font-size: 16px; font-weight: bold; }
.pass { color: #f5bc4c; } .fail { color: red; }
.meta { color: #555; margin-top: 4px; }
.group { margin-bottom: 8px; border: 1px solid #d5e2ef; background: #fff; }
.jiance { height: 28px; line-height: 28px; padding-left: 12px; font-weight: bold; color: #1d5f9e; background: #e8f0f8; }
.jiance .gcount { font-weight: normal; color: #666; }
.row { padding: 3px 8px; border-top: 1px solid #eef3f8; }
.rimg { display: inline-block; width: 200px; font-weight: bold; }
.mark { display: inline-block; width: 18px; font-weight: bold; }
.mark.ok { color: #2a9d3a; } .mark.bad { color: red; }
.rstatus { display: inline-block; width: 90px; }
.hongse { color: red; }
details { margin: 4px 0 4px 26px; color: #555; }
details[open] summary { margin-bottom: 4px; }
table { border-collapse: collapse; margin: 2px 0 6px 0; width: 100%; }
th, td { border: 1px solid #d5e2ef; padding: 3px 6px; text-align: left; vertical-align: top; word-break: break-all; }
th { background: #e8f0f8; color: #1d5f9e; font-weight: normal; }
th:nth-child(1), td:nth-child(1) { min-width: 12em; }
th:nth-child(2), td:nth-child(2) { white-space: nowrap; width: 4em; }
code { font-family: monospace; font-size: 12px; }
)";

std::string CommandLine(const ReportCommand& sent) {
  return "<div>发送 <code>" + Escape(sent.command) + "</code> 回答 <code>" +
         Escape(sent.answer.empty() ? "（无）" : sent.answer) + "</code></div>";
}

// The entry's text, and the registry value it is about.
std::string EntryCell(const Assistant::EntryFinding& finding) {
  // An empty entry means the finding covers the whole group. Entry texts go through the catalogue
  // too, so a known sentence shows in Chinese.
  std::string cell = Escape(finding.entry.empty() ? "（整组）" : ChineseFindingText(finding.entry));
  if (finding.finding.value)
    cell += "<br>值 " + (finding.finding.value->empty() ? std::string("（默认）") : Escape(*finding.finding.value));
  return cell;
}

std::string FindingsTable(const std::vector<Assistant::EntryFinding>& failures) {
  // A row without findings gets no table, only its command line.
  if (failures.empty()) return {};
  std::string html = "<table><tr><th>检查项</th><th>结果代码</th><th>实际情况</th><th>应为</th></tr>";
  for (const Assistant::EntryFinding& failure : failures)
    html += "<tr><td>" + EntryCell(failure) + "</td><td>" + std::to_string(failure.result) + "</td><td>" +
            Escape(ChineseFindingText(failure.finding.found)) + "</td><td>" +
            Escape(ChineseFindingText(failure.finding.wanted)) + "</td></tr>";
  return html + "</table>";
}

// A repaired row: what each entry was before the repair beside what it is now.
std::string RepairedTable(const ReportBefore& before) {
  std::string html = "<div>修复前：" + Escape(before.statusText) + "</div>" + CommandLine(before.check);
  if (before.failures.empty()) return html;
  html += "<table><tr><th>检查项</th><th>结果代码</th><th>修复前</th><th>现在</th><th>应为</th></tr>";
  for (const ReportRepairedEntry& entry : before.failures) {
    // A new finding with no found text shows as a dash rather than an empty cell.
    const std::string now = entry.now.finding.found.empty() ? "—" : ChineseFindingText(entry.now.finding.found);
    // The result code column reads "before → now", for example "2 → 0".
    html += "<tr><td>" + EntryCell(entry.before) + "</td><td>" + std::to_string(entry.before.result) + " → " +
            std::to_string(entry.now.result) + "</td><td>" + Escape(ChineseFindingText(entry.before.finding.found)) +
            "</td><td>" + Escape(now) + "</td><td>" + Escape(ChineseFindingText(entry.before.finding.wanted)) +
            "</td></tr>";
  }
  return html + "</table>";
}

std::string RowHtml(const std::string& name, bool passed, const std::string& status, const ReportCommand& check,
                    const std::vector<Assistant::EntryFinding>& failures, const std::optional<ReportBefore>& before) {
  std::string html = "<div class=\"row\"><span class=\"mark " + std::string(passed ? "ok\">✔" : "bad\">✘") +
                     "</span><span class=\"rimg\">" + Escape(name) + "</span><span class=\"rstatus" +
                     (passed ? "" : " hongse") + "\">" + Escape(status) + "</span>" + (before ? "（已修复）" : "");
  // A failing or repaired row is open, as the page opens a group with a failure; a passing one keeps its
  // command folded.
  html += std::string("<details") + (passed && !before ? "" : " open") + "><summary>详细信息</summary>" +
          (before ? RepairedTable(*before) : "") + CommandLine(check) + FindingsTable(failures) + "</details></div>";
  return html;
}

// A line the page shows in a group without checking anything (the system's and the browser's versions).
std::string InfoRowHtml(const std::string& label, const std::string& text) {
  return "<div class=\"row\"><span class=\"mark\"></span><span class=\"rimg\">" + Escape(label) +
         "</span><span>" + Escape(text) + "</span></div>";
}

// The browser's version as the page shows it: "IE" and the major version from 4 to 11, else the text.
std::string BrowserShown(const std::string& version) {
  const int major = std::atoi(version.c_str());
  if (major >= 4 && major <= 11) return "IE" + std::to_string(major);
  // atoi reads the leading digits: "11.0.9600" gives 11 and so "IE11", while "3.0" gives 3 and is
  // shown unchanged. An empty version shows "无".
  return version.empty() ? "无" : version;
}

std::string GroupHtml(const std::string& title, size_t count, const std::string& body) {
  return "<div class=\"group\"><div class=\"jiance\">" + Escape(title) + "<span class=\"gcount\">（" +
         std::to_string(count) + "项）</span></div>" + body + "</div>";
}

}  // namespace

std::string ReportKeyListJson() {
  json keys = json::array();
  for (const PageKey& key : kPageKeys)
    keys.push_back({{"type", key.type}, {"name", key.name}, {"keyid", key.keyid}, {"cspname", key.cspname},
                    {"sn", ""}, {"issuer", ""}, {"subject", ""}, {"date", ""}, {"selected", false}});
  return keys.dump();
}

SupportReport MakeSupportReport(const ReportOptions& options, UI::IBSDialog* host) {
  SupportReport report;
  report.created = UtcNow();
  report.fixed = options.fix;
  DescribeMachine(report.machine);
  // The machine is described before the configuration, so a report that could not be made still
  // carries it. `made` stays false and there are no rows or items.
  if (!LoadTheConfiguration(options, report.machine, report.error)) return report;
  report.made = true;

  // The check-all: the keys first (isAnyKeyConnect), then every row, then every item.
  for (uint32_t k = 0; k < std::size(kPageKeys); ++k) {
    ReportKey key{kPageKeys[k].type, kPageKeys[k].name, kPageKeys[k].keyid, {}, false, {}};
    // The key id goes as a string and the key's index as a 32-bit integer, as the page sends them.
    key.detect = Send(host, "is_key_connect", ScriptValue::String(Platform::ToUtf16(key.keyid)), ScriptValue::I4(static_cast<int32_t>(k)));
    // Only the exact answer "true" counts; a boolean answer was turned into that text by Sent.
    key.present = key.detect.answer == "true";
    if (key.present) key.subject = KeySubject(k);
    report.machine.keys.push_back(std::move(key));
  }
  for (const PageRow& page : kPageRows) {
    ReportRow row;
    row.type = page.type;
    row.name = page.name;
    row.group = page.group;
    // The check-all only judges; nothing is repaired unless options.fix asks for it below.
    CheckRow(row, host, true);
    report.rows.push_back(std::move(row));
  }
  Config::Configuration& config = Config::TheConfiguration();
  for (uint32_t i = 0; i < config.ItemCount(); ++i) {
    const Config::ConfigItem* configured = config.GetItem(i);
    ReportItem item;
    item.index = i;
    item.name = configured->Attribute("name");
    item.type = configured->Attribute("type");
    item.flag = configured->Attribute("flag");
    // Only "key" items are decided here: one counts when any plugged-in key's type equals its
    // flag.
    if (item.type == "key") {
      item.counted = false;
      for (const ReportKey& key : report.machine.keys)
        if (key.present && key.type == item.flag) item.counted = true;
    }
    CheckItem(item, host, true);
    report.items.push_back(std::move(item));
  }
  // Repairs run after the whole check-all, so they act on the judged state and each repaired row
  // or item is checked again.
  if (options.fix) RunFixAll(report, host);
  // Read after any repairs, so the journal reflects the state once they have run.
  report.journal = Assistant::ReadRepairJournal();
  // Taken after the repairs, so a fixed report's verdict is the state after them.
  report.passed = Verdict(report);
  report.verdict = report.passed ? kVerdictPass : kVerdictFail;
  return report;
}

std::string PageRowName(const std::string& row) {
  for (const PageRow& page : kPageRows)
    if (row == page.type) return page.name;
  // An unknown row type is shown as it is.
  return row;
}

std::string JournalListing(const std::vector<Assistant::JournalRecordInfo>& records) {
  std::string text;
  for (const Assistant::JournalRecordInfo& record : records) {
    text += std::to_string(record.number) + "  " + record.time + "  " + PageRowName(record.row) +
            (record.complete ? "" : "  (interrupted)") + "\n";
    for (const std::string& change : record.changes) text += "    " + change + "\n";
  }
  return text;
}

std::string ReportJson(const SupportReport& report) {
  json out = {{"schema", "kestrilon-support-report"}, {"version", kReportSchemaVersion}, {"created", report.created}};
  out["made"] = report.made;
  // "error" appears only in a report that could not be made.
  if (!report.made) out["error"] = report.error;
  out["passed"] = report.passed;
  out["verdict"] = report.verdict;
  out["fixed"] = report.fixed;
  const ReportMachine& m = report.machine;
  json keys = json::array();
  for (const ReportKey& key : m.keys)
    keys.push_back({{"type", key.type}, {"name", key.name}, {"keyid", key.keyid}, {"present", key.present},
                    {"subject", key.subject}, {"detect", CommandJson(key.detect)}});
  out["machine"] = {{"windows", m.windows}, {"windows_version", m.windowsVersion}, {"edition", m.edition}, {"browser", m.browser}, {"bits", m.bits},
                    {"program_version", m.programVersion},
                    {"configuration", {{"url", m.configUrl}, {"source", m.configSource}}}, {"network", m.network},
                    {"keys", keys}};
  json rows = json::array();
  for (const ReportRow& row : report.rows) {
    json entry = {{"type", row.type}, {"name", row.name}, {"group", row.group}};
    entry.update(CommandJson(row.check));
    entry["passed"] = row.passed;
    entry["status"] = row.statusText;
    entry["failures"] = FindingsJson(row.failures);
    if (row.before) entry["before"] = BeforeJson(*row.before, false);
    rows.push_back(std::move(entry));
  }
  out["rows"] = rows;
  json items = json::array();
  for (const ReportItem& item : report.items) {
    json entry = {{"index", item.index}, {"name", item.name}, {"type", item.type}, {"flag", item.flag}};
    entry.update(CommandJson(item.check));
    entry["status"] = item.status;
    entry["status_text"] = item.statusText;
    entry["counted"] = item.counted;
    entry["failures"] = FindingsJson(item.failures);
    if (item.before) entry["before"] = BeforeJson(*item.before, true);
    items.push_back(std::move(entry));
  }
  out["items"] = items;
  json repairs = json::array();
  for (const ReportRepair& repair : report.repairs) {
    repairs.push_back({{"row", repair.row},
                       {"repair", CommandJson(repair.repair)},
                       {"check", CommandJson(repair.check)},
                       {"passed", repair.passed}});
  }
  out["repairs"] = repairs;
  json journal = json::array();
  for (const Assistant::JournalRecordInfo& record : report.journal)
    journal.push_back({{"number", record.number}, {"time", record.time}, {"row", PageRowName(record.row)},
                       {"complete", record.complete}, {"changes", record.changes}});
  out["journal"] = journal;
  // Indented by two, with a final newline.
  return UI::DumpJson(std::move(out), 2) + "\n";
}

std::string ReportHtml(const SupportReport& report) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Kestrilon网银助手 检测报告</title><style>" +
                     std::string(kHtmlStyle) + "</style></head><body><div id=\"main\"><div id=\"ui_title\">Kestrilon网银助手 · 检测报告</div><div id=\"content\">";
  const ReportMachine& m = report.machine;
  html += "<div class=\"summary\">";
  if (!report.made) {
    // A report that could not be made shows its error in place of the verdict.
    html += "<div id=\"check_result\" class=\"fail\">无法生成检测报告：" + Escape(report.error) + "</div>";
  } else {
    html += "<div id=\"check_result\" class=\"" + std::string(report.passed ? "pass" : "fail") + "\">" +
            Escape(report.verdict) + "</div>";
  }
  html += "<div class=\"meta\">生成时间：" + Escape(report.created) + (report.fixed ? "（已一键修复）" : "") + "</div>";
  html += "<div class=\"meta\">操作系统：" + Escape(m.windows) + (m.edition.empty() ? "" : "（" + Escape(m.edition) + "）") +
          " · " + Escape(m.windowsVersion) +
          " · 浏览器版本：" + Escape(m.browser.empty() ? "无" : m.browser) + " · " + std::to_string(m.bits) +
          "位 · 助手版本：" + Escape(m.programVersion) + "</div>";
  html += "<div class=\"meta\">配置文件：" + Escape(m.configUrl) + "（" +
          (m.configSource == "cached" ? "缓存副本" : m.configSource == "server" ? "来自服务器" : "本地文件") + "）</div>";
  if (!m.network.empty()) html += "<div class=\"meta\">网络：" + Escape(m.network) + "</div>";
  for (const ReportKey& key : m.keys)
    html += "<div class=\"meta\">U-Key " + Escape(key.name) + "（" + Escape(key.keyid) + "）：" +
            (key.present ? "已插入" + (key.subject.empty() ? std::string() : "，使用者 " + Escape(key.subject)) : "未插入") +
            "</div>";
  html += "</div>";

  if (report.made) {
    // The groups as the window shows them, with its counts: the system's and the browser's versions are
    // lines of their groups there too.
    for (const char* group : {"操作系统检测", "网络检测", "浏览器检测"}) {
      std::string body;
      size_t count = 0;
      if (std::string_view(group) == "操作系统检测") {
        body += InfoRowHtml("操作系统：", m.windows);
        // The information line counts toward its group's total, as in the window.
        ++count;
      } else if (std::string_view(group) == "浏览器检测") {
        body += InfoRowHtml("浏览器版本：", BrowserShown(m.browser));
        ++count;
      }
      for (const ReportRow& row : report.rows) {
        if (row.group != group) continue;
        ++count;
        body += RowHtml(row.name, row.passed, row.statusText, row.check, row.failures, row.before);
      }
      html += GroupHtml(group, count, body);
    }
    // The window shows the controls in their group; a key's driver counts while its key is plugged in.
    std::string controls, drivers;
    size_t controlCount = 0, driverCount = 0;
    for (const ReportItem& item : report.items) {
      // Uncounted items are left out of the HTML altogether, though the JSON lists them with
      // "counted": false.
      if (!item.counted) continue;
      const std::string row = RowHtml(item.name, item.status == 0, item.statusText, item.check, item.failures, item.before);
      if (item.type == "key") {
        drivers += row;
        ++driverCount;
      } else {
        controls += row;
        ++controlCount;
      }
    }
    html += GroupHtml(kItemGroup, controlCount, controls);
    // The control group is always shown, even with zero items; the driver group only when a
    // counted driver exists.
    if (driverCount > 0) html += GroupHtml("U-Key驱动检测", driverCount, drivers);
    if (!report.repairs.empty()) {
      html += "<div class=\"group\"><div class=\"jiance\">一键修复</div><table><tr><th>项目</th><th>修复命令与回答</th><th>复查</th><th>结果</th></tr>";
      for (const ReportRepair& repair : report.repairs)
        html += "<tr><td>" + Escape(repair.row) + "</td><td><code>" + Escape(repair.repair.command) + "</code> → <code>" +
                Escape(repair.repair.answer) + "</code></td><td><code>" + Escape(repair.check.answer) + "</code></td><td class=\"" +
                (repair.passed ? "" : "hongse") + "\">" + (repair.passed ? "成功" : "失败") + "</td></tr>";
      html += "</table></div>";
    }
  }
  // Shown even when the report could not be made, since the journal does not depend on the
  // configuration.
  if (!report.journal.empty()) {
    html += "<div class=\"group\"><div class=\"jiance\">修复记录<span class=\"gcount\">（kestrilon-shell --undo 编号 可撤销）</span></div>"
            "<table><tr><th>编号</th><th>时间</th><th>项目</th><th>改动</th></tr>";
    for (const Assistant::JournalRecordInfo& record : report.journal) {
      std::string changes;
      for (const std::string& change : record.changes) changes += "<div><code>" + Escape(change) + "</code></div>";
      html += "<tr><td>" + std::to_string(record.number) + "</td><td>" + Escape(record.time) + "</td><td>" +
              Escape(PageRowName(record.row)) + (record.complete ? "" : "（中断）") + "</td><td>" + changes + "</td></tr>";
    }
    html += "</table></div>";
  }
  return html + "</div></div></body></html>\n";
}

UI::ScriptValue MakeReportCommand(UI::IBSDialog* host) {
  // The page's report neither repairs nor forces a reload; an already loaded configuration is
  // reused.
  const SupportReport report = MakeSupportReport({.fix = false, .loadConfiguration = false}, host);
  // Where the user looks for it: the user's own documents folder (on Linux the real one, not the
  // machine image's).
  const std::filesystem::path documents = Platform::DocumentsFolder();
  if (documents.empty()) {
    UI::ShowErrorMessage(u"无法保存检测报告：找不到您的文档文件夹。");
    return {};
  }
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Local time to the second: a second report within the same second has the same name and
  // truncates the first.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::filesystem::path file = documents / Platform::PathFromUtf8(std::string("Kestrilon检测报告-") + stamp + ".html");
  const std::u16string shown = Platform::ToWindowsPath(file);
  std::error_code error;
  // An error here is not checked; a folder that could not be made shows up as the write failing
  // below.
  std::filesystem::create_directories(documents, error);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << ReportHtml(report);
    // The flush also fails when the file never opened, so both cases reach this message.
    if (!out.flush()) {
      UI::ShowErrorMessage(u"无法保存检测报告：" + shown);
      return {};
    }
  }
  // Opens the saved file in the browser through its file URL, and then tells the user where it was
  // saved.
  Probes::OpenIeCommand(ScriptValue::String(Platform::ToUtf16(Platform::FileUrl(file))));
  UI::ShowMessage(UI::MessageText(u"检测报告已保存到：\n" + shown), UI::MessageText(u"检测报告已生成"),
                  UI::MessageText(UI::IDS_APP_TITLE), UI::kIconInformation);
  // Returns the path in the form shown to the user; every failure above returns empty.
  return ScriptValue::String(shown);
}

}  // namespace Kestrilon::App
