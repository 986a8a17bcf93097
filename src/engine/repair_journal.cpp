// The repair journal: records opened per repair step, each change written down before it is made (with
// the state it is about to replace) and after (with the state it left), and the undo that restores them.
#include "engine/repair_journal.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "platform/bytes/bytes.h"
#include "platform/fs/fs.h"
#include "platform/journal/journal.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "util/digest.h"

namespace Kestrilon::Assistant {
namespace {

using json = nlohmann::json;
using Kind = JournalTarget::Kind;

JournalRecord* openRecord = nullptr;

constexpr std::pair<Kind, const char*> kKindNames[] = {
    {Kind::RegistryValue, "registry-value"}, {Kind::RegistryKey, "registry-key"}, {Kind::File, "file"},
    {Kind::HostsFile, "hosts"},          {Kind::Certificate, "certificate"},  {Kind::TrustedSite, "trusted-site"},
    {Kind::Service, "service"},          {Kind::Installer, "installer"},
};

const char* KindName(Kind kind) {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  return "";
}
bool KindOfName(const std::string& name, Kind& kind) {
  for (const auto& [k, n] : kKindNames)
    if (name == n) {
      kind = k;
      return true;
    }
  return false;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (const std::tm* utc = std::gmtime(&now)) tm = *utc;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string HeaderText(const std::string& time, const std::string& row, bool complete) {
  // The row is an item's name from the bank's document, which may not be UTF-8.
  return json{{"time", time}, {"row", Platform::VisibleUtf8(row)}, {"complete", complete}}.dump();
}

json StateJson(const JournalState& state) {
  return {{"exists", state.exists}, {"type", state.type}, {"data", Platform::HexEncode(state.data)}};
}
// The state after a change is kept as a digest: an undo only compares with it.
std::string StateDigest(const JournalState& state) {
  return Util::Sha1Hex(std::string(state.exists ? "1:" : "0:") + std::to_string(state.type) + ":" + state.data);
}

struct StoredChange {
  JournalTarget target;
  JournalState before;
  std::string afterDigest;  // empty: the repair ended before it could say what it left
  std::string afterText;    // the state left, in words (for the journal's listing)
};

json ChangeJson(const StoredChange& change) {
  json out = {{"kind", KindName(change.target.kind)}, {"location", change.target.location},
              {"name", change.target.name}, {"before", StateJson(change.before)}};
  if (!change.target.createdKey.empty()) out["created_key"] = change.target.createdKey;
  if (change.target.nativeView) out["native_view"] = true;
  if (!change.target.valuesAfter.empty()) out["values_after"] = change.target.valuesAfter;
  if (!change.afterDigest.empty()) {
    out["after_digest"] = change.afterDigest;
    out["after"] = change.afterText;
  }
  return out;
}

bool ParseChange(const std::string& text, StoredChange& change) {
  const json in = json::parse(text, nullptr, false);
  if (!in.is_object() || !KindOfName(in.value("kind", ""), change.target.kind)) return false;
  change.target.location = in.value("location", "");
  change.target.name = in.value("name", "");
  change.target.createdKey = in.value("created_key", "");
  change.target.nativeView = in.value("native_view", false);
  change.target.valuesAfter = in.value("values_after", std::vector<std::string>{});
  const json before = in.value("before", json::object());
  change.before.exists = before.value("exists", false);
  change.before.type = before.value("type", 0u);
  std::vector<uint8_t> bytes;
  if (!Platform::HexDecode(before.value("data", ""), bytes)) return false;
  change.before.data.assign(bytes.begin(), bytes.end());
  change.afterDigest = in.value("after_digest", "");
  change.afterText = in.value("after", "");
  return true;
}

// A test stops a repair at a chosen point by naming a FIFO here: at each point the journal says where
// it is on the FIFO ("noted": a change's state is written down and the change not made; "changed": the
// change is made and what it left not yet written down; "closing": the step's record is about to be
// marked complete), then waits for a line back. So the test knows where the repair stands when it kills
// it; a crash at a chosen point cannot be timed from outside otherwise.
void PauseForTest(const char* point) {
  const std::optional<std::string> name = Platform::GetProcessEnvironmentVariable("KESTRILON_JOURNAL_TEST_FIFO");
  if (!name || name->empty()) return;
  const std::filesystem::path fifo = Platform::PathFromUtf8(*name);
  std::ofstream(fifo) << point << "\n";
  std::ifstream resume(fifo);
  std::string line;
  std::getline(resume, line);
}

std::string StateInWords(const JournalTarget& target, const JournalState& state) {
  if (!state.exists) {
    switch (target.kind) {
      case Kind::Service: return state.data == "7" ? "paused" : "not running";
      case Kind::TrustedSite: return "unmapped";
      default: return "absent";
    }
  }
  switch (target.kind) {
    case Kind::RegistryValue: return "type " + std::to_string(state.type) + ", " + std::to_string(state.data.size()) + " bytes";
    case Kind::File: return "SHA-1 " + state.data;
    case Kind::HostsFile: return std::to_string(state.data.size()) + " bytes, SHA-1 " + Util::Sha1Hex(state.data);
    case Kind::Service: return "running";
    case Kind::TrustedSite: return "zone " + state.data;
    default: return "present";
  }
}

struct RecordView {
  uint32_t number = 0;
  std::vector<StoredChange> changes;
};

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
    PauseForTest("closing");
    Platform::SetJournalText(number_, 0, HeaderText(time_, row_, true));
  }
}

JournalRecord* JournalRecord::Open() { return openRecord; }

int32_t RecordChange(const JournalTarget& target, const std::function<int32_t()>& change) {
  JournalRecord* record = JournalRecord::Open();
  std::optional<JournalRecord> own;
  if (record == nullptr) record = &own.emplace("repair");
  StoredChange stored{target, ReadTargetState(target), {}, {}};
  if (!KeepBeforeState(target, stored.before)) return kFail;
  if (target.kind == Kind::RegistryValue && stored.before.exists) stored.target.valuesAfter = RegistryValuesAfter(target);
  if (record->number_ == 0) {
    record->number_ = Platform::AddJournalRecord(HeaderText(record->time_, record->row_, false));
    if (record->number_ == 0) return kFail;  // nothing is changed that the journal could not write down
  }
  const uint32_t index = record->nextChange_++;
  if (!Platform::SetJournalText(record->number_, index, ChangeJson(stored).dump())) return kFail;
  PauseForTest("noted");
  const int32_t result = change();
  PauseForTest("changed");
  const JournalState after = ReadTargetState(target);
  stored.afterDigest = StateDigest(after);
  stored.afterText = StateInWords(target, after);
  Platform::SetJournalText(record->number_, index, ChangeJson(stored).dump());
  return result;
}

int32_t RecordRegistryKeyChange(Platform::RegistryRoot root, std::u16string_view subKey,
                                const std::function<int32_t()>& change) {
  return RecordChange(RegistryKeyTarget(root, subKey, 0), change);
}

std::vector<JournalRecordInfo> ReadRepairJournal() {
  std::vector<JournalRecordInfo> records;
  for (const Platform::JournalStoreRecord& stored : Platform::ReadJournalRecords()) {
    JournalRecordInfo info;
    info.number = stored.number;
    if (!stored.texts.empty()) {
      const json header = json::parse(stored.texts[0], nullptr, false);
      if (header.is_object()) {
        info.time = header.value("time", "");
        info.row = header.value("row", "");
        info.complete = header.value("complete", false);
      }
    }
    for (size_t i = 1; i < stored.texts.size(); ++i) {
      StoredChange change;
      if (!ParseChange(stored.texts[i], change)) continue;
      std::string line = DescribeTarget(change.target);
      if (change.target.kind == Kind::Installer) {
        line += " (not undone: the software's own uninstaller removes it)";
      } else {
        line += ": " + StateInWords(change.target, change.before) + " -> " +
                (change.afterDigest.empty() ? "(interrupted)" : change.afterText);
      }
      info.changes.push_back(std::move(line));
    }
    records.push_back(std::move(info));
  }
  return records;
}

UndoResult UndoRepairJournal(uint32_t number, bool force) {
  UndoResult result;
  std::vector<RecordView> records;
  bool found = false;
  for (const Platform::JournalStoreRecord& stored : Platform::ReadJournalRecords()) {
    if (stored.number < number) continue;
    found = found || stored.number == number;
    RecordView view{stored.number, {}};
    for (size_t i = 1; i < stored.texts.size(); ++i) {
      StoredChange change;
      if (ParseChange(stored.texts[i], change)) view.changes.push_back(std::move(change));
    }
    records.push_back(std::move(view));
  }
  if (!found) {
    result.status = UndoResult::Status::NoSuchRecord;
    return result;
  }
  std::reverse(records.begin(), records.end());  // newest first
  for (RecordView& record : records) std::reverse(record.changes.begin(), record.changes.end());

  // First find what something else changed since, following each target back through the changes
  // undone before it (a value two repairs changed is, after undoing the later one, what the earlier left).
  std::map<std::string, JournalState> expected;  // target -> its state once the later changes are undone
  std::set<std::string> restoredValues;          // "KEY\NAME" of the registry values the undo restores
  auto identity = [](const JournalTarget& t) { return std::string(KindName(t.kind)) + "|" + t.location + "|" + t.name; };
  for (const RecordView& record : records)
    for (const StoredChange& change : record.changes) {
      if (change.target.kind == Kind::Installer) {
        result.notUndone.push_back(DescribeTarget(change.target));
        continue;
      }
      const std::string id = identity(change.target);
      const auto known = expected.find(id);
      const JournalState now = known != expected.end() ? known->second : ReadTargetState(change.target);
      // A change the repair never finished saying what it left is checked against the state before only.
      const bool asLeft = change.afterDigest.empty() || StateDigest(now) == change.afterDigest;
      if (!asLeft && !(now == change.before)) result.changedSince.push_back(DescribeTarget(change.target));
      expected[id] = change.before;
      if (change.target.kind == Kind::RegistryValue) restoredValues.insert(change.target.location + "\\" + change.target.name);
    }
  // A key a repair created must hold nothing but what the repairs wrote.
  for (const RecordView& record : records)
    for (const StoredChange& change : record.changes) {
      if (change.target.createdKey.empty()) continue;
      for (const std::string& value : RegistryValuesUnder(change.target))
        if (!restoredValues.count(value)) result.changedSince.push_back(value + " (in the key " + change.target.createdKey + ")");
    }
  if (!result.changedSince.empty() && !force) {
    result.status = UndoResult::Status::Refused;
    return result;
  }

  for (const RecordView& record : records) {
    bool whole = true;
    for (const StoredChange& change : record.changes) {
      if (change.target.kind == Kind::Installer) continue;
      bool restored = RestoreTargetState(change.target, change.before);
      if (restored && !change.target.createdKey.empty() && !change.before.exists)
        restored = RemoveCreatedKey(change.target);
      if (!restored) {
        result.failures.push_back(DescribeTarget(change.target));
        whole = false;
      }
    }
    if (whole && Platform::RemoveJournalRecord(record.number)) ++result.recordsUndone;
    else if (whole) result.failures.push_back("the journal's record " + std::to_string(record.number));
  }
  result.status = result.failures.empty() ? UndoResult::Status::Done : UndoResult::Status::Failed;
  return result;
}

}  // namespace Kestrilon::Assistant
