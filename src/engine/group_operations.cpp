// CheckGroup and FixGroup: a group's class run over its entries, each entry keeping its last result so
// that the repair touches only what the last check did not pass.
#include "engine/engine.h"

#include <utility>
#include <vector>

namespace Kestrilon::Assistant {

namespace {

int32_t RunCheck(ConfigGroup& group, bool stopAtFirstFailure, bool judge) {
  ICheckFix* item = GetCheckFix(group.type);
  if (item == nullptr) return 0;
  int32_t r = item->CheckBegin();
  if (r != kPass) return r;  // the entries keep their previous results
  for (ConfigEntry& entry : group.entries) entry.result = 0;
  bool sawDifferent = false;
  int32_t failure = kPass;
  for (ConfigEntry& entry : group.entries) {
    r = judge ? item->JudgeEntry(entry) : item->CheckEntry(entry);
    entry.result = r;
    if (r == kDifferent) {
      sawDifferent = true;
    } else if (r != kPass) {
      if (stopAtFirstFailure) return r;
      failure = r;
    }
  }
  if (failure != kPass) return failure;
  r = item->CheckEnd();
  if (r != kPass) return r;
  return sawDifferent ? kDifferent : kPass;
}

}  // namespace

int32_t CheckGroup(ConfigGroup& group, bool stopAtFirstFailure) { return RunCheck(group, stopAtFirstFailure, false); }
int32_t JudgeGroup(ConfigGroup& group) { return RunCheck(group, false, true); }

int32_t FixGroup(ConfigGroup& group) {
  ICheckFix* item = GetCheckFix(group.type);
  if (item == nullptr) return 0;
  const JournalRecord journal(group.type);  // or joins the step's record
  int32_t r = item->FixBegin();
  if (r != kPass) return r;
  // The results the entries had before this repair, so a repair that fails at its end (the hosts file
  // could not be written) leaves them to be repaired again instead of passing untouched next time.
  std::vector<std::pair<ConfigEntry*, int32_t>> repaired;
  for (ConfigEntry& entry : group.entries) {
    if (entry.result == kPass) continue;
    repaired.emplace_back(&entry, entry.result);
    r = item->FixEntry(entry);
    entry.result = r;
    if (r != kPass) return r;
  }
  r = item->FixEnd();
  if (r != kPass) {
    for (auto& [entry, before] : repaired) entry->result = before;
  }
  return r;
}

namespace {

std::vector<EntryFinding> DescribeGroup(const ConfigGroup& group, bool everyEntry) {
  std::vector<EntryFinding> failures;
  ICheckFix* item = GetCheckFix(group.type);
  if (item == nullptr) return failures;
  if (Finding finding = item->DescribeBegin(); !finding.Empty()) failures.push_back({"", kFail, std::move(finding)});
  std::vector<const ConfigEntry*> described;
  for (const ConfigEntry& entry : group.entries)
    if (everyEntry || (entry.result != kPass && entry.result != 0)) described.push_back(&entry);
  for (EntryFinding& finding : item->DescribeEntries(described)) failures.push_back(std::move(finding));
  return failures;
}

}  // namespace

std::vector<EntryFinding> DescribeGroupFailures(const ConfigGroup& group) { return DescribeGroup(group, false); }
std::vector<EntryFinding> DescribeGroupEntries(const ConfigGroup& group) { return DescribeGroup(group, true); }

std::vector<EntryFinding> ICheckFix::DescribeEntries(const std::vector<const ConfigEntry*>& failing) {
  std::vector<EntryFinding> findings;
  for (const ConfigEntry* entry : failing) findings.push_back({entry->text, entry->result, DescribeEntry(*entry)});
  return findings;
}

}  // namespace Kestrilon::Assistant
