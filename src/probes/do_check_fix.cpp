// DoCheckFix: a type name checks or repairs a configured group (else runs a built-in probe); an index
// detects, installs or re-enables a software item. The answer is the row's JSON text for the page.
#include <cstdio>
#include <mutex>
#include <string>

#include "config/config.h"
#include "engine/engine.h"
#include "platform/text/text.h"
#include "probes/built_in_probes.h"
#include "probes/probes.h"

namespace Kestrilon::Probes {
namespace {

using UI::ScriptValue;

// The page's result buffer holds 256 UTF-16 units: at most 255 characters of text.
constexpr size_t kMaxResultChars = 255;

// Trusted sites and the compatibility list are repaired whenever they are checked.
bool RepairedWhenChecked(std::string_view type) { return type == "trust" || type == "compatibility"; }

// What a step does with a row: the page's check (which repairs the trusted sites and the compatibility
// list), a check that changes nothing at all, or the repair.
enum class Step { Check, Judge, Fix };

bool CheckOrFixGroup(Config::ConfigGroup& group, Step step) {
  using namespace Assistant;
  if (step == Step::Check && RepairedWhenChecked(group.type))
    return CheckGroup(group, true) == kPass || FixGroup(group) == kPass;
  if (step == Step::Judge) return JudgeGroup(group) == kPass;
  return (step == Step::Fix ? FixGroup(group) : CheckGroup(group, false)) == kPass;
}

// The name as the content of a JSON string, so that the page's parse gives back the name as sent.
std::u16string JsonStringContent(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      out += u'\\';
      out += c;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += Platform::ToUtf16(escaped);
    } else {
      out += c;
    }
  }
  return out;
}

void SetResultText(std::u16string text, ScriptValue& result) {
  if (text.size() > kMaxResultChars) return;  // no result rather than a cut-off text
  result = ScriptValue::String(std::move(text));
}

void TypePath(const std::u16string& name, Step step, ScriptValue& result) {
  const std::string type = Platform::ToUtf8(name);
  // One journal record for whatever the step repairs (a check repairs too: the trusted sites).
  const Assistant::JournalRecord journal(type);
  Config::ConfigGroup* group = Config::TheConfiguration().FindGroup(type);
  const bool passed = group ? CheckOrFixGroup(*group, step) : RunBuiltInProbe(type, step != Step::Fix);
  SetResultText(u"{ \"type\" : \"" + JsonStringContent(name) + u"\", \"result\" : " +
                    (passed ? u"true" : u"false") + u"}",
                result);
}

// The page's item status for a detection result.
int32_t ItemStatus(int32_t detection) {
  switch (detection) {
    case Assistant::kPass: return 0;       // installed and current
    case Assistant::kDisabled: return 1;   // installed but disabled
    case Assistant::kDifferent: return 2;  // a newer version is available
    default: return 3;                     // not installed
  }
}

void IndexPath(int32_t index, bool checkOnly, ScriptValue& result) {
  Config::Configuration& config = Config::TheConfiguration();
  // A negative index, read as unsigned, is never below the count.
  Config::ConfigItem* item = config.GetItem(static_cast<uint32_t>(index));
  if (item == nullptr) return;
  if (!checkOnly) {
    const Assistant::JournalRecord journal(item->Attribute("name"));
    Assistant::SetCurrentInstallIndex(index);
    const int32_t detection = Assistant::DetectItem(*item);
    if (detection == Assistant::kDifferent || detection == Assistant::kFail) Assistant::InstallItem(*item);
    else if (detection == Assistant::kDisabled) Assistant::ReenableItem(*item);
  }
  const int32_t status = ItemStatus(Assistant::DetectItem(*item));
  SetResultText(u"{ \"index\" : " + Platform::ToUtf16(std::to_string(index)) + u", \"result\" : " +
                    Platform::ToUtf16(std::to_string(status)) + u"}",
                result);
}

// asyncalld runs commands on threads of their own: one dispatch at a time keeps the shared item
// instances and entry results to one thread.
std::mutex dispatchLock;

}  // namespace

void DoCheckFix(const ScriptValue& argument, bool checkOnly, ScriptValue& result) {
  const std::lock_guard lock(dispatchLock);
  if (argument.Kind() == UI::VT_BSTR) TypePath(argument.AsString(), checkOnly ? Step::Check : Step::Fix, result);
  else if (argument.Kind() == UI::VT_I4) IndexPath(argument.AsI4(), checkOnly, result);
}

void DoCheckReadOnly(const ScriptValue& argument, ScriptValue& result) {
  const std::lock_guard lock(dispatchLock);
  if (argument.Kind() == UI::VT_BSTR) TypePath(argument.AsString(), Step::Judge, result);
  else if (argument.Kind() == UI::VT_I4) IndexPath(argument.AsI4(), true, result);
}

namespace {

std::vector<Assistant::EntryFinding> DescribeRow(std::string_view type, bool everyEntry) {
  const std::lock_guard lock(dispatchLock);
  if (const Config::ConfigGroup* group = Config::TheConfiguration().FindGroup(type))
    return everyEntry ? Assistant::DescribeGroupEntries(*group) : Assistant::DescribeGroupFailures(*group);
  if (type == "level") return DescribeLevel(everyEntry);
  if (type == "connection" && !RunBuiltInProbe(type, true))
    return {{"", Assistant::kFail, {"no network interface besides loopback is up with a route", "a connection"}}};
  return {};
}

std::vector<Assistant::EntryFinding> DescribeItem(uint32_t index, bool everyEntry) {
  const std::lock_guard lock(dispatchLock);
  const Config::ConfigItem* item = Config::TheConfiguration().GetItem(index);
  if (item == nullptr) return {};
  return everyEntry ? Assistant::DescribeDetectEntries(*item) : Assistant::DescribeDetectFailures(*item);
}

}  // namespace

std::vector<Assistant::EntryFinding> DescribeRowFailures(std::string_view type) { return DescribeRow(type, false); }
std::vector<Assistant::EntryFinding> DescribeRowEntries(std::string_view type) { return DescribeRow(type, true); }
std::vector<Assistant::EntryFinding> DescribeItemFailures(uint32_t index) { return DescribeItem(index, false); }
std::vector<Assistant::EntryFinding> DescribeItemEntries(uint32_t index) { return DescribeItem(index, true); }

}  // namespace Kestrilon::Probes
