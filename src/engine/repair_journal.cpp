// The repair journal: records opened per repair step, each change written down before it is made (with
// the state it is about to replace) and after (with the state it left), and the undo that restores them.
#include "engine/repair_journal.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "platform/fs/fs.h"
#include "platform/journal/journal.h"

namespace Kestrilon::Assistant {
namespace {

using Kind = JournalTarget::Kind;

JournalRecord* openRecord = nullptr;

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (const std::tm* utc = std::gmtime(&now)) tm = *utc;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The change in words for the journal's listing: the target, its state before and the state it left.
std::string ChangeInWords(const StoredChange& change) {
  const JournalTarget& target = change.target;
  std::string line = DescribeTarget(target);
  if (target.kind == Kind::Installer) return line + " (not undone: the software's own uninstaller removes it)";
  if (target.kind == Kind::HostsFile) {
    line += ":";
    for (const HostsEdit& edit : target.hostsEdits) {
      const auto content = [](std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return "\"" + text + "\"";
      };
      line += " line " + std::to_string(edit.line) + " " + content(edit.before) +
              (edit.after.empty() ? " removed" : " -> " + content(edit.after)) + ";";
    }
    line.pop_back();
    return change.afterDigest.empty() ? line + " (interrupted)" : line;
  }
  return line + ": " + StateInWords(target, change.before) + " -> " +
         (change.afterDigest.empty() ? "(interrupted)" : change.afterText);
}

// The files the records keep (a replaced file's content, named by its digest).
std::set<std::string> KeptFileNames(const std::vector<StoredRecord>& records) {
  std::set<std::string> names;
  for (const StoredRecord& record : records)
    for (const StoredChange& change : record.changes)
      if (change.target.kind == Kind::File && change.before.exists) names.insert(change.before.data);
  return names;
}

// Removes the kept files no record names any more (their records were undone or dropped).
void RemoveUnusedKeptFiles(const std::vector<StoredRecord>& records) {
  const std::filesystem::path folder = Platform::JournalFilesFolder();
  if (folder.empty()) return;
  const std::set<std::string> used = KeptFileNames(records);
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!used.count(it->path().filename().string())) std::filesystem::remove(it->path(), ignored);
  }
}

std::vector<StoredRecord> ReadStoredRecords() {
  std::vector<StoredRecord> records;
  for (const Platform::JournalStoreRecord& stored : Platform::ReadJournalRecords()) records.push_back(ParseStoredRecord(stored));
  return records;
}

// Drops the oldest records (never `newest`) while the journal holds more than its bounds allow, and says
// so; then the files only they kept go too.
void KeepJournalInBounds(uint32_t newest) {
  const std::vector<Platform::JournalStoreRecord> stored = Platform::ReadJournalRecords();
  uint64_t bytes = 0;
  for (const Platform::JournalStoreRecord& record : stored)
    for (const std::string& text : record.texts) bytes += text.size();
  std::vector<StoredRecord> records;
  for (const Platform::JournalStoreRecord& record : stored) records.push_back(ParseStoredRecord(record));
  const std::filesystem::path folder = Platform::JournalFilesFolder();
  std::error_code error;
  for (const std::string& name : KeptFileNames(records))
    if (const auto size = std::filesystem::file_size(folder / name, error); !error) bytes += size;
  size_t dropped = 0;
  while (records.size() - dropped > kJournalMaxRecords ||
         (bytes > kJournalMaxBytes && records.size() - dropped > 1)) {
    if (records[dropped].number == newest || !Platform::RemoveJournalRecord(records[dropped].number)) break;
    for (const std::string& text : stored[dropped].texts) bytes -= text.size();
    ++dropped;
  }
  if (dropped == 0) return;
  const std::string which = dropped == 1 ? "record " + std::to_string(records.front().number)
                                         : "records " + std::to_string(records.front().number) + " to " +
                                               std::to_string(records[dropped - 1].number);
  std::fprintf(stderr, "kestrilon: the repair journal dropped its oldest %s: it keeps the newest %u records, %llu MiB at most\n",
               which.c_str(), kJournalMaxRecords, static_cast<unsigned long long>(kJournalMaxBytes >> 20));
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(dropped));
  RemoveUnusedKeptFiles(records);
}

}  // namespace

JournalRecord::JournalRecord(std::string row) : row_(std::move(row)) {
  if (openRecord != nullptr) return;  // joins the record open already
  openRecord = this;
  owner_ = true;
  time_ = UtcNow();
}

JournalRecord::~JournalRecord() {
  if (!owner_) return;
  openRecord = nullptr;
  if (number_ != 0) {
    Platform::SetJournalText(number_, 0, HeaderText(time_, row_, true));
    KeepJournalInBounds(number_);
  }
}

JournalRecord* JournalRecord::Open() { return openRecord; }

int32_t RecordChange(const JournalTarget& target, const std::function<int32_t()>& change) {
  JournalRecord* record = JournalRecord::Open();
  std::optional<JournalRecord> own;
  if (record == nullptr) record = &own.emplace("repair");
  StoredChange stored{target, ReadTargetState(target), {}, {}};
  std::string why;
  // Nothing is changed that the journal could not write down, nor over a state it cannot read.
  if (!stored.before.unreadable.empty() || !NoteTargetBefore(stored.target, stored.before, why)) return kFail;
  const auto dropIfEmpty = [&] {
    if (record->nextChange_ > 1 || record->number_ == 0) return;
    Platform::RemoveJournalRecord(record->number_);
    record->number_ = 0;
  };
  if (record->number_ == 0) {
    record->number_ = Platform::AddJournalRecord(HeaderText(record->time_, record->row_, false));
    if (record->number_ == 0) return kFail;
  }
  const uint32_t index = record->nextChange_;
  if (!KeepBeforeState(stored.target, stored.before) ||
      !Platform::SetJournalText(record->number_, index, ChangeText(stored))) {
    dropIfEmpty();
    return kFail;
  }
  ++record->nextChange_;
  const int32_t result = change();
  const JournalState after = ReadTargetState(stored.target);
  // A change that left its target as it found it (a repair that failed) leaves nothing to undo: a record
  // of it would only stand in the way of undoing the others once the target changes.
  if (stored.target.kind != Kind::Installer && after == stored.before && !CreatedKeyExists(stored.target) &&
      Platform::RemoveJournalText(record->number_, index)) {
    --record->nextChange_;
    dropIfEmpty();
    return result;
  }
  stored.afterDigest = StateDigest(after);
  stored.afterText = StateInWords(stored.target, after);
  Platform::SetJournalText(record->number_, index, ChangeText(stored));
  return result;
}

int32_t RecordRegistryKeyChange(Platform::RegistryRoot root, std::u16string_view subKey,
                                const std::function<int32_t()>& change) {
  return RecordChange(RegistryKeyTarget(root, subKey, 0), change);
}

RepairJournalInfo ReadRepairJournal() {
  RepairJournalInfo journal;
  journal.unusable = Platform::JournalStoreProblem();
  if (!journal.unusable.empty()) return journal;
  for (const StoredRecord& record : ReadStoredRecords()) {
    JournalRecordInfo info{record.number, record.time, record.row, record.complete, record.damaged, {}};
    for (const StoredChange& change : record.changes) info.changes.push_back(ChangeInWords(change));
    journal.records.push_back(std::move(info));
  }
  // Records are numbered on from the newest, and only the oldest are dropped.
  if (!journal.records.empty()) journal.dropped = journal.records.front().number - 1;
  return journal;
}

UndoResult UndoRepairJournal(uint32_t number, bool force) {
  UndoResult result;
  if (result.why = Platform::JournalStoreProblem(); !result.why.empty()) {
    result.status = UndoResult::Status::Refused;
    return result;
  }
  std::vector<StoredRecord> all = ReadStoredRecords();
  const auto firstUndone = std::find_if(all.begin(), all.end(), [&](const StoredRecord& r) { return r.number >= number; });
  if (firstUndone == all.end() || firstUndone->number != number) {
    result.status = UndoResult::Status::NoSuchRecord;
    if (!all.empty() && number < all.front().number)
      result.why = "record " + std::to_string(number) + " was dropped: the journal keeps the newest " +
                   std::to_string(kJournalMaxRecords) + " records, " + std::to_string(kJournalMaxBytes >> 20) + " MiB at most";
    return result;
  }
  std::vector<StoredRecord> records(firstUndone, all.end());
  for (const StoredRecord& record : records)
    if (!record.damaged.empty())
      result.damaged.push_back("record " + std::to_string(record.number) + " is damaged (" + record.damaged + ")");
  if (!result.damaged.empty()) {
    result.status = UndoResult::Status::Refused;
    return result;
  }
  std::reverse(records.begin(), records.end());  // newest first
  for (StoredRecord& record : records) std::reverse(record.changes.begin(), record.changes.end());

  // First find what something else changed since, following each target back through the changes
  // undone before it (a value two repairs changed is, after undoing the later one, what the earlier left).
  std::map<std::string, JournalState> expected;  // target -> its state once the later changes are undone
  std::set<std::string> restoredValues;          // "KEY\NAME" of the registry values the undo restores
  auto identity = [](const JournalTarget& t) {
    return std::to_string(static_cast<int>(t.kind)) + "|" + t.location + "|" + t.name + (t.nativeView ? "|64" : "");
  };
  for (const StoredRecord& record : records)
    for (const StoredChange& change : record.changes) {
      if (change.target.kind == Kind::Installer) {
        result.notUndone.push_back(DescribeTarget(change.target));
        continue;
      }
      const std::string id = identity(change.target);
      const auto known = expected.find(id);
      const JournalState now = known != expected.end() ? known->second : ReadTargetState(change.target);
      if (!now.unreadable.empty()) {
        result.unreadable.push_back(DescribeTarget(change.target) + ": " + now.unreadable);
      } else if (change.afterDigest.empty()) {
        // The repair ended before it wrote down what it left: what is there now may be its, or anyone's.
        if (!(now == change.before)) result.interrupted.push_back(DescribeTarget(change.target));
      } else if (StateDigest(now) != change.afterDigest && !(now == change.before)) {
        result.changedSince.push_back(DescribeTarget(change.target));
      }
      expected[id] = change.before;
      if (change.target.kind == Kind::RegistryValue) restoredValues.insert(change.target.location + "\\" + change.target.name);
    }
  // A key a repair created must hold nothing but what the repairs wrote. (A certificate's store key is
  // removed only when it is left empty.)
  for (const StoredRecord& record : records)
    for (const StoredChange& change : record.changes) {
      if (change.target.createdKey.empty() || change.target.kind == Kind::Certificate) continue;
      std::vector<std::string> values;
      if (!RegistryValuesUnder(change.target, values)) {
        result.unreadable.push_back(change.target.createdKey + ": a key below it cannot be read");
        continue;
      }
      for (const std::string& value : values)
        if (!restoredValues.count(value)) result.changedSince.push_back(value + " (in the key " + change.target.createdKey + ")");
    }
  if (!result.unreadable.empty() || (!force && (!result.changedSince.empty() || !result.interrupted.empty()))) {
    result.status = UndoResult::Status::Refused;
    return result;
  }

  for (const StoredRecord& record : records) {
    bool whole = true;
    for (const StoredChange& change : record.changes) {
      if (change.target.kind == Kind::Installer) continue;
      std::string why;
      bool restored = RestoreTargetState(change.target, change.before, why);
      if (restored && !change.target.createdKey.empty() && !change.before.exists) {
        std::vector<std::string> left;
        const bool empty = change.target.kind != Kind::Certificate || (RegistryValuesUnder(change.target, left) && left.empty());
        if (empty && !RemoveCreatedKey(change.target)) {
          restored = false;
          why = "the key " + change.target.createdKey + " it created cannot be removed";
        }
      }
      if (!restored) {
        result.failures.push_back(DescribeTarget(change.target) + " was not restored" + (why.empty() ? "" : ": " + why));
        whole = false;
      }
    }
    if (whole && Platform::RemoveJournalRecord(record.number)) ++result.recordsUndone;
    else if (whole) result.failures.push_back("the journal's record " + std::to_string(record.number) + " was not removed");
  }
  if (const std::vector<StoredRecord> left = ReadStoredRecords(); !left.empty()) RemoveUnusedKeptFiles(left);
  result.status = result.failures.empty() ? UndoResult::Status::Done : UndoResult::Status::Failed;
  return result;
}

}  // namespace Kestrilon::Assistant
