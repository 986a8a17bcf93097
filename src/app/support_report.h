#pragma once
// The support report: the page's start-up check-all run without a window (the same commands in the same
// order as the page's queue, without its waits), on request the page's "一键修复" after it, what the
// item classes found for every entry that failed, the machine, and the repairs done. Written as JSON
// for machines (kReportSchemaVersion, described in the README) and as one self-contained HTML page for
// people that reads like the assistant's own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "host/host.h"
#include "host/script_value.h"

namespace Kestrilon::App {

inline constexpr int kReportSchemaVersion = 1;

// One command as the page sends it and the answer it got.
struct ReportCommand {
  std::string command;  // the command as a JSON array: ["do_check","registry"]
  std::string answer;   // the answer's text; empty when there was none
};

// What was found for an entry before "一键修复" repaired its row, beside what the same entry shows now.
struct ReportRepairedEntry {
  Assistant::EntryFinding before;
  Assistant::EntryFinding now;  // result 2 and empty texts for a group-wide finding that went away
};

// A row's or item's check before "一键修复" repaired it.
struct ReportBefore {
  ReportCommand check;
  bool passed = false;     // a row's
  int32_t status = 3;      // an item's
  std::string statusText;
  std::vector<ReportRepairedEntry> failures;
};

// A row of the page's check list ("注册表", "HOST文件", ...).
struct ReportRow {
  std::string type;  // the type name sent: "registry"
  std::string name;  // the page's row name
  std::string group;  // the page's group the row is shown in
  ReportCommand check;
  bool passed = false;
  std::string statusText;  // the page's status text for that result ("正常", "未加入", ...)
  std::vector<Assistant::EntryFinding> failures;
  std::optional<ReportBefore> before;  // set when "一键修复" repaired the row
};

// A software item of the configuration, shown in the page's control and driver group.
struct ReportItem {
  uint32_t index = 0;
  std::string name, type, flag;
  ReportCommand check;
  int32_t status = 3;  // 0 installed, 1 disabled, 2 newer version available, 3 not installed
  std::string statusText;
  bool counted = true;  // a key's driver counts only while that key is plugged in
  std::vector<Assistant::EntryFinding> failures;
  std::optional<ReportBefore> before;  // set when "一键修复" installed or re-enabled the item
};

// A USB key of the page's key list.
struct ReportKey {
  std::string type, name, keyid;
  ReportCommand detect;  // is_key_connect
  bool present = false;
  std::string subject;  // the certificate's subject, when its driver reads one
};

// One step of "一键修复": the repair or installation sent, then the check the page makes after it.
struct ReportRepair {
  std::string row;  // the row's or item's name
  ReportCommand repair;
  ReportCommand check;
  bool passed = false;
};

struct ReportMachine {
  std::string windows;         // as the page shows it (get_version "sysversion"): "Windows 10"
  std::string windowsVersion;  // the version text with edition, service pack, build and bits
  std::string edition;    // EditionID, when Windows records one
  std::string browser;    // the browser's version
  int bits = 32;          // of Windows
  std::string programVersion;
  std::string configUrl;
  std::string configSource;  // "server", "cached" (the cached copy after the download failed), "file"
  // What stands between this machine and the bank's server, when something does (a proxy that wants a
  // password, the Windows update TLS 1.2 needs); empty otherwise.
  std::string network;
  std::vector<ReportKey> keys;
};

struct SupportReport {
  bool made = false;   // false: the configuration could not be had (`error` says why)
  std::string error;
  std::string created;  // UTC, ISO 8601
  bool fixed = false;   // "一键修复" was run
  ReportMachine machine;
  std::vector<ReportRow> rows;
  std::vector<ReportItem> items;
  std::vector<ReportRepair> repairs;
  bool passed = false;  // the page's overall verdict
  std::string verdict;  // the page's verdict text
  std::vector<Assistant::JournalRecordInfo> journal;  // the repair journal after the report's own repairs
};

struct ReportOptions {
  bool fix = false;
  // Loads the configuration from the setting ConfigUrl first; without it the one loaded (by get_config)
  // is used, and loaded only when there is none.
  bool loadConfiguration = true;
};

// Runs the check (and repair) through the command bridge with `host` as the application's dialog for
// its page calls: the commands answer as they answer the page. The check-all changes nothing: the rows
// the page's check repairs (trusted sites, compatibility list) are only judged; with `fix` they are
// repaired as the page's "一键修复" repairs the others. Key rows read their certificate through
// getKeyInfo, so `host` should hold the page's key list (ReportKeyList gives it for a host without a page).
SupportReport MakeSupportReport(const ReportOptions& options, UI::IBSDialog* host);

// The page's key list (type, name, keyid, cspname and the certificate fields), in tagged JSON for a
// console host that stands for the page.
std::string ReportKeyListJson();

// The page's row name of a type word ("registry" -> "注册表"); other rows (an item's name) as they are.
std::string PageRowName(const std::string& row);
// The repair journal for people: one line per record (number, time, row, whether it completed), its
// changes indented below.
std::string JournalListing(const std::vector<Assistant::JournalRecordInfo>& records);

std::string ReportJson(const SupportReport& report);
std::string ReportHtml(const SupportReport& report);

// make_report: checks the machine as the page's check-all does (changing nothing), writes the HTML report
// into the user's documents folder (Platform::DocumentsFolder), opens it in the browser and says where it
// is in a message. The result is the report's path, empty on failure (a message says why).
UI::ScriptValue MakeReportCommand(UI::IBSDialog* host);

}  // namespace Kestrilon::App
