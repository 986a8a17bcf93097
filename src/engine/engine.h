#pragma once
// The check/fix engine: one object per kind of configured entry that can check the machine and repair
// it, found by its type word; the two group operations the checks dispatcher runs; the rules the item
// classes share (the bit attribute, the 64-bit view, file verification, download progress hooks); and the
// detection of software items.
//
// Every operation answers one of the result codes below; nothing here throws. The item instances are
// process-wide and shared: callers serialise their use (the checks dispatcher holds one lock).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "net/http.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/status.h"

namespace Kestrilon::Platform {
class ServiceHandle;
}

namespace Kestrilon::Assistant {

using Config::ConfigEntry;
using Config::ConfigGroup;
using Config::ConfigItem;

// Result codes of every engine operation.
inline constexpr int32_t kPass = 2;           // passes / done
inline constexpr int32_t kDifferent = 1;      // present but different (software: a newer version is wanted)
inline constexpr int32_t kNotSupported = -1;  // no such check or repair for this entry, or it cannot help
inline constexpr int32_t kFail = -2;          // absent, wrong value, or an operation failed
inline constexpr int32_t kDisabled = -3;      // present but disabled (a browser add-on switched off)
inline constexpr int32_t kDeclined = -4;      // the user declined to install a root certificate
inline constexpr int32_t kUnknownType = -5;   // a detect entry names a type word the factory does not know
inline constexpr int32_t kInUse = -6;         // a file to replace is in use and cannot even be set aside
                                              // (only for entries that ask for kReplaceNowKey)

// What a check found on the machine against what it wanted, in words ("REG_DWORD 0x1" against
// "reg_dword 0"); both empty when there is nothing to say.
struct Finding {
  std::string found;
  std::string wanted;
  // The registry value the entry is about, by name ("" for the key's default value); none for entries
  // that name no value. Two entries under one key are told apart by it.
  std::optional<std::string> value = std::nullopt;
  bool Empty() const { return found.empty() && wanted.empty(); }
};

// One entry that did not pass its last check: its text (empty for the group as a whole; the entries'
// texts separated by blanks where one finding stands for several), the result code and what its class
// finds.
struct EntryFinding {
  std::string entry;
  int32_t result = 0;
  Finding finding;
};

// One kind of configured entry. The operations are called in this order by the group operations; the
// Begin/End pairs concern the whole group (a policy value, the hosts file), the Entry operations one
// entry. A class provides CheckEntry and FixEntry and keeps the defaults it does not need.
class ICheckFix {
 public:
  virtual ~ICheckFix() = default;
  virtual int32_t CheckBegin() { return kPass; }
  virtual int32_t CheckEntry(const ConfigEntry& entry) = 0;
  virtual int32_t CheckEnd() { return kPass; }
  virtual int32_t FixBegin() { return kPass; }
  virtual int32_t FixEntry(const ConfigEntry& entry) = 0;
  virtual int32_t FixEnd() { return kPass; }
  // The check of an entry that changes nothing, for a report: the same as CheckEntry except in a class
  // whose check changes the machine as it reads it (the trusted sites' lookup first removes the
  // machine-wide zone mappings), which then judges what it finds as it stands.
  virtual int32_t JudgeEntry(const ConfigEntry& entry) { return CheckEntry(entry); }
  // What the check finds now, read as the check reads it, against what is wanted: for the group as a
  // whole (a policy in force, certificates missing) and for one entry. Asked after a check that did not
  // pass, for a support report; both empty where the class has nothing to say.
  virtual Finding DescribeBegin() { return {}; }
  virtual Finding DescribeEntry(const ConfigEntry&) { return {}; }
  // The findings of the failing entries, in order: one per entry (DescribeEntry) unless the class finds
  // one thing behind several of them (a hosts line redirecting several names), which it then says once.
  virtual std::vector<EntryFinding> DescribeEntries(const std::vector<const ConfigEntry*>& failing);
};

// The process-wide instance for a type word (compared exactly), created on first use and kept until the
// program ends; null for a word without a class.
ICheckFix* GetCheckFix(std::string_view typeWord);

// Runs the check of the group's class over its entries, storing each entry's result. Without
// stopAtFirstFailure every entry is checked and the last failure is the answer; with it the first failure
// ends the check. 2 when everything passed, 1 when something passed with a difference; 0 for a type word
// without a class.
int32_t CheckGroup(ConfigGroup& group, bool stopAtFirstFailure);
// CheckGroup over every entry with JudgeEntry: a check that changes nothing.
int32_t JudgeGroup(ConfigGroup& group);
// Repairs the entries whose last result is not 2, stopping at the first repair that does not answer 2;
// 0 for a type word without a class.
int32_t FixGroup(ConfigGroup& group);

// The failures of the group's last check: the group-wide finding first (when its class reports one),
// then every entry whose last result is neither 2 nor 0 (not checked).
std::vector<EntryFinding> DescribeGroupFailures(const ConfigGroup& group);
// The detect entries of an item whose last result is not 2, each described by the class its dtype
// names (an unknown dtype is reported with -5 and nothing found).
std::vector<EntryFinding> DescribeDetectFailures(const ConfigItem& item);
// The same for every entry, passing ones too, with their last results: what is found now, after a
// repair, beside what was found before it.
std::vector<EntryFinding> DescribeGroupEntries(const ConfigGroup& group);
std::vector<EntryFinding> DescribeDetectEntries(const ConfigItem& item);

// An entry with a non-empty bit attribute concerns 64-bit Windows only: true (the entry passes untouched)
// when the image's native Windows is 32-bit.
bool IsSkippedOn32Bit(const ConfigEntry& entry);

// For an entry whose bit is exactly "64", while a 32-bit program runs on 64-bit Windows: registry opens
// add KEY_WOW64_64KEY (RegistryAccess does) and the entry's file-system calls are made with the calling
// thread's redirection off (around each of them, NativeFiles). Otherwise the view changes nothing.
class Wow64View {
 public:
  explicit Wow64View(const ConfigEntry& entry);
  bool Uses64BitView() const { return active_; }
  // `access` plus KEY_WOW64_64KEY when the entry asks for the 64-bit view.
  uint32_t RegistryAccess(uint32_t access) const;
  // Redirection off while the object lives, when the entry asks for the 64-bit view: around a path's
  // resolution, an open, a file's attributes, a version read or a move, and nothing else (never a
  // download, a digest, a journal write or a process start; see Platform::FsRedirectionOff).
  Platform::FsRedirectionOff NativeFiles() const { return Platform::FsRedirectionOff(active_); }

 private:
  bool active_ = false;
};

// Checks an installed file (a Windows or host path, in the entry's view) against the entry's version, md5
// and sha1 attributes: -2 missing, a directory or unreadable; 1 another version or digest; 2 otherwise.
// version: optional prefix >, >=, <, <= (none: equal), then up to four dotted numbers compared as two
// 32-bit halves of 16-bit parts. md5/sha1: the file's digest must occur anywhere in the attribute, so it
// may list several.
int32_t VerifyFile(const ConfigEntry& entry, std::u16string_view path);
// What VerifyFile looks at: the file's version and digests as found, against the entry's attributes.
Finding DescribeFile(const ConfigEntry& entry, std::u16string_view path);

// ---- Download progress hooks -----------------------------------------------------------------------
// Before a repair downloads something, the installation run names in the entry which of the program's
// own progress callbacks reports it, under the keys Config::kDownloadNotifyKey (the callback's
// identifier as decimal text) and Config::kParaKey (its user data, decimal). Only identifiers of
// registered callbacks are honoured: anything else means downloading without progress reports.
using ProgressCallback = void (*)(const Network::DownloadProgress& progress);
enum class ProgressCallbackId : uint32_t {
  Install = 1,  // item installations: reports to the page row CurrentInstallIndex()
  Update = 2,   // the program's own update
};
// Makes `callback` the one answering to `id` (a null callback removes it). Callable at any time.
void RegisterProgressCallback(ProgressCallbackId id, ProgressCallback callback);
// Writes the two keys into the entry.
void SetProgressHook(ConfigEntry& entry, ProgressCallbackId id, uint32_t userData = 0);
// What a downloading class hands to its DownloadJob: the registered callback the entry names (empty when
// the keys are absent, malformed or name no registered callback) and the user data.
struct ProgressHook {
  ProgressCallback callback = nullptr;
  uint32_t userData = 0;
};
ProgressHook GetProgressHook(const ConfigEntry& entry);
// Fills the job's callback and user data from the entry's hook (leaves them empty when it has none).
void ApplyProgressHook(const ConfigEntry& entry, Network::DownloadJob& job);

// Set (to any text) in a "file" entry whose repair replaces the file now or not at all: the program's own
// update. A file in use that can be neither replaced nor moved aside then fails the repair with kInUse,
// its download removed, instead of being left for Windows' next start beside the file it would replace.
inline constexpr std::string_view kReplaceNowKey = "<replacenow>";

// ---- Software items --------------------------------------------------------------------------------

// The page row installation progress goes to; -1 (the start value) stands for the program's own update.
int32_t CurrentInstallIndex();
void SetCurrentInstallIndex(int32_t index);

// Checks an item's detect entries with the classes their dtype names: -5 at once for an unknown dtype,
// else the last failure (the first with stopAtFirstFailure), else 1 when an entry answered 1, else 2.
int32_t DetectEntries(ConfigItem& record, bool stopAtFirstFailure);
// DetectEntries(item, false); on 32-bit Windows the entries whose bit is "64" are left out.
int32_t DetectItem(ConfigItem& item);

// ---- Installation ----------------------------------------------------------------------------------

// Runs the record's installers (their downloads reporting through the callback `progress` names), then
// checks its detect entries and repairs each that does not pass (a "file" entry's download reports
// likewise). 2, or the code of the first repair that failed. A failed installer (its download, its start,
// or its exit code) does not keep the other installers from running, but then no detect entry is repaired
// (a "registry" or "clsid" repair would only write the record of an installation that did not happen): the
// run answers -2.
int32_t RunInstallation(ConfigItem& record, ProgressCallbackId progress);
// RunInstallation with the item progress callback; on 32-bit Windows only the installers whose bit is not
// "64" run, and no detect entry is repaired.
int32_t InstallItem(ConfigItem& item);
// Switches the item's disabled browser controls back on; when the item is still detected as disabled,
// runs its installation.
void ReenableItem(ConfigItem& item);
// The item progress callback (ProgressCallbackId::Install): passes a download's percentage to the page
// row CurrentInstallIndex() when it moved by more than one point, or is 0; a failure after progress is
// reported as 100.
void InstallProgressCallback(const Network::DownloadProgress& progress);
// Whether a downloaded installer is the one configured: 2 when the file exists and has exactly the
// entry's md5 and sha1 (when given), else -2.
int32_t VerifyDownload(const ConfigEntry& entry, std::u16string_view path);
// ---- What a run may start --------------------------------------------------------------------------
// A check every file an installation run downloads must pass before the run starts it or puts it in
// place (the program's own update installs one: the publisher's signature). `command` is an installer's
// command ("%1" standing for the file), empty where the file itself is opened or put in place. True lets
// the file through.
using DownloadCheck = std::function<bool(std::u16string_view file, std::u16string_view command)>;
// Puts `check` in force for the object's life (runs are one at a time, on the worker).
class ScopedDownloadCheck {
 public:
  explicit ScopedDownloadCheck(DownloadCheck check);
  ~ScopedDownloadCheck();
  ScopedDownloadCheck(const ScopedDownloadCheck&) = delete;
  ScopedDownloadCheck& operator=(const ScopedDownloadCheck&) = delete;
};
// Whether a downloaded file passes the check in force; true when none is.
bool PassesDownloadCheck(std::u16string_view file, std::u16string_view command = {});
// Whether an installer's command starts the downloaded file itself ("%1" first, quoted or not; an empty
// command opens the file), so that what runs is that file and not another program given it.
bool CommandStartsTheFile(std::u16string_view command);
// ---- The repair journal ------------------------------------------------------------------------------
// Every repair writes down, before it changes the machine, what it is about to change and how it was,
// and after the change what it left; the journal lives on the machine (platform/journal) and survives a
// crash at any point. An undo restores the state before a record and every later one, newest first.

struct JournalTarget;  // engine/repair_journal.h

// The record the repairs of one step go into, open for the object's life. Records opened while one is
// open join it, so a step's repair and the group repairs it runs make one record. The stored record is
// made with the first change, so a repair that changes nothing leaves none.
class JournalRecord {
 public:
  // `row`: the row or item the step repairs ("registry", "网银密码安全控件").
  explicit JournalRecord(std::string row);
  ~JournalRecord();
  JournalRecord(const JournalRecord&) = delete;
  JournalRecord& operator=(const JournalRecord&) = delete;

  // The record open now; null when none is.
  static JournalRecord* Open();

 private:
  friend int32_t RecordChange(const JournalTarget& target, const std::function<int32_t()>& change);
  uint32_t number_ = 0;      // in the journal's store; 0 until the first change
  uint32_t nextChange_ = 1;  // the index of the next change's text
  std::string row_;
  std::string time_;
  bool owner_ = false;
};

// For a repair made outside the item classes (a zone's security level): runs `change` with the whole
// key `subKey` of `root` (its values and sub-keys) recorded in the open record; change's result.
int32_t RecordRegistryKeyChange(Platform::RegistryRoot root, std::u16string_view subKey,
                                const std::function<int32_t()>& change);

struct JournalRecordInfo {
  uint32_t number = 0;
  std::string time;  // UTC, ISO 8601
  std::string row;
  bool complete = false;  // false: the repair ended before closing its record (it was killed)
  std::vector<std::string> changes;  // what changed, in order: "HKEY_CURRENT_USER\X value Y: absent -> REG_DWORD 0x1"
};
// The records, oldest first.
std::vector<JournalRecordInfo> ReadRepairJournal();

struct UndoResult {
  enum class Status { Done, Refused, Failed, NoSuchRecord };
  Status status = Status::Done;
  // Refused: the targets something else has changed since the repair ("HKCU\X value Y"); Failed: what
  // could not be restored. Done with force: the changed targets restored anyway.
  std::vector<std::string> changedSince;
  std::vector<std::string> failures;
  std::vector<std::string> notUndone;  // installers that ran (their own uninstallers remove them)
  uint32_t recordsUndone = 0;
};
// Restores the machine as it was before record `number`, undoing it and every later record, newest
// first, and removes them from the journal. Refuses, changing nothing, when a target is no longer what
// the repair left, unless `force`.
UndoResult UndoRepairJournal(uint32_t number, bool force);

// Starts a stopped service and waits while it reports progress. 0 when its start made it run; 1 when it
// needed none: running or paused already, or started by someone else (found start-pending, or running by
// the time of the start) and running once that start is over; else a failure HRESULT (E_FAIL when a start
// ended or stopped advancing before the service ran; ERROR_TIMEOUT's when a stop before it did; the
// manager's error, ERROR_ACCESS_DENIED for a user who may not start it, when the start was refused).
Platform::HRESULT StartServiceAndWait(Platform::ServiceHandle& service);

}  // namespace Kestrilon::Assistant
