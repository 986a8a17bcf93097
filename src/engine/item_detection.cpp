// Detection of software items: each detect entry checked by the class its dtype names.
#include <atomic>

#include "engine/engine.h"
#include "platform/sysinfo/sysinfo.h"

namespace Kestrilon::Assistant {
namespace {

std::atomic<int32_t> currentInstallIndex{-1};

}  // namespace

int32_t CurrentInstallIndex() { return currentInstallIndex.load(); }
void SetCurrentInstallIndex(int32_t index) { currentInstallIndex.store(index); }

int32_t DetectEntries(ConfigItem& record, bool stopAtFirstFailure) {
  int32_t outcome = kPass;
  bool sawDifferent = false;
  for (ConfigEntry& entry : record.detect) {
    ICheckFix* item = GetCheckFix(entry.Attribute("dtype"));
    if (item == nullptr) {
      entry.result = kUnknownType;
      return kUnknownType;
    }
    int32_t r = item->CheckBegin();
    if (r == kPass) {
      entry.result = 0;
      r = item->CheckEntry(entry);
      entry.result = r;
      if (r == kPass || r == kDifferent) {
        const bool different = r == kDifferent;
        r = item->CheckEnd();
        if (r == kPass) {
          sawDifferent = sawDifferent || different;
          continue;
        }
      }
    }
    entry.result = r;  // what the entry contributed: its own result, or its group's begin or end
    if (r == kDifferent) {
      sawDifferent = true;
    } else if (r != kPass) {
      outcome = r;
      if (stopAtFirstFailure) break;
    }
  }
  if (outcome != kPass) return outcome;
  return sawDifferent ? kDifferent : kPass;
}

int32_t DetectItem(ConfigItem& item) {
  // On 64-bit Windows every entry counts; the item's own entries keep their results.
  if (Platform::Is64BitWindows()) return DetectEntries(item, false);
  ConfigItem filtered;
  filtered.attributes = item.attributes;
  for (const ConfigEntry& entry : item.detect)
    if (entry.Attribute("bit") != "64") filtered.detect.push_back(entry);
  const int32_t detection = DetectEntries(filtered, false);
  // The item's entries keep the results of this detection, the left-out ones counting as passed.
  auto checked = filtered.detect.begin();
  for (ConfigEntry& entry : item.detect) entry.result = entry.Attribute("bit") == "64" ? kPass : (checked++)->result;
  return detection;
}

namespace {

std::vector<EntryFinding> DescribeDetect(const ConfigItem& item, bool everyEntry) {
  std::vector<EntryFinding> failures;
  for (const ConfigEntry& entry : item.detect) {
    if (!everyEntry && (entry.result == kPass || entry.result == 0)) continue;
    ICheckFix* detector = GetCheckFix(entry.Attribute("dtype"));
    Finding finding;
    if (detector == nullptr) finding.found = "no class for the type \"" + entry.Attribute("dtype") + "\"";
    else finding = detector->DescribeEntry(entry);
    failures.push_back({entry.Attribute("dtype") + ": " + entry.text, entry.result, std::move(finding)});
  }
  return failures;
}

}  // namespace

std::vector<EntryFinding> DescribeDetectFailures(const ConfigItem& item) { return DescribeDetect(item, false); }
std::vector<EntryFinding> DescribeDetectEntries(const ConfigItem& item) { return DescribeDetect(item, true); }

}  // namespace Kestrilon::Assistant
