/*
 * Implements a dialog and a presenter with no window: each page call, message and question becomes
 * one JSON event for the sink. A mutex serializes the events so they keep their order. Page calls
 * are put back into the page's argument order and encoded in the tagged JSON of script_json. Two
 * function names are answered from a stored key list, which SetKeyList replaces and KeyList copies
 * out. PollHostEventSources lets a console loop serve the host's event sources next to one extra
 * descriptor.
 */
#include "host/console_host.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/fd/fd.h"
#include "platform/text/text.h"
#include "host/script_json.h"

namespace Kestrilon::UI {
namespace {

using json = nlohmann::ordered_json;
using Platform::ToUtf8;

// An index as the page receives it: any integer kind.
std::optional<uint32_t> IndexOf(const ScriptValue& value) {
  // A negative signed index is rejected rather than wrapped, so -1 does not become 4294967295; any
  // other kind, such as VT_R8 or VT_BSTR, gives no index.
  switch (value.Kind()) {
    case VT_I4:
    case VT_INT:
      if (value.AsI4() < 0) return std::nullopt;
      return static_cast<uint32_t>(value.AsI4());
    case VT_UI4: return value.AsUI4();
    default: return std::nullopt;
  }
}

}  // namespace

ConsoleHost::ConsoleHost(ConsoleEventSink sink) : sink_(std::move(sink)) {}

void ConsoleHost::SetKeyList(json keys) {
  std::lock_guard lock(mutex_);
  keys_ = std::move(keys);
}

// Returns a copy under the lock; nullopt means no key list was ever set, which is not the same as
// an empty array.
std::optional<json> ConsoleHost::KeyList() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

HRESULT ConsoleHost::CallScriptFunction(std::u16string_view name, const ScriptValue* args, uint32_t count,
                                        ScriptValue* result) {
  // The result is reset first, so every path leaves it empty (the page's undefined) unless
  // getKeyInfo finds a value; this includes the early errors and unknown functions.
  if (result) *result = ScriptValue();
  // A null args pointer is accepted when count is 0.
  if (count > 0 && !args) return Platform::E_INVALIDARG;
  // The invocation's list is in reverse: its first element is the function's last argument.
  std::vector<ScriptValue> pageArgs(args, args + count);
  // For example, {text, property, index} from SetItemInfo becomes {index, property, text}.
  std::reverse(pageArgs.begin(), pageArgs.end());

  // Held to the end, so the event and any key-list read or write happen as one step. sink_ runs
  // under this lock, so a sink must not call back into this host.
  std::lock_guard lock(mutex_);
  json encoded = json::array();
  for (const auto& arg : pageArgs) encoded.push_back(EncodeTagged(arg));
  // The event is emitted before getKeyInfo or setKeyInfo is answered, and it is emitted even when
  // they then fail.
  if (sink_) sink_(json{{"page", ToUtf8(name)}, {"args", std::move(encoded)}});

  if (name == u"getKeyInfo") return GetKeyInfo(pageArgs.data(), count, result);
  if (name == u"setKeyInfo") return SetKeyInfo(pageArgs.data(), count);
  // Any other name succeeds with no result, standing for a page function that returns nothing.
  return Platform::S_OK;
}

// Runs with mutex_ held. A short argument list, a bad index or a missing name answers S_OK with an
// empty result. Only a stored value that fails to decode is an error. Example: keys
// [{"id":{"kind":"VT_UI4","value":7}}] and args (0, "id") give VT_UI4 7.
HRESULT ConsoleHost::GetKeyInfo(const ScriptValue* pageArgs, uint32_t count, ScriptValue* result) {
  // Without a key list this behaves like a page that lacks getKeyInfo.
  if (!keys_) return DISP_E_UNKNOWNNAME;
  if (count < 2) return Platform::S_OK;  // undefined
  auto index = IndexOf(pageArgs[0]);
  if (!index || !keys_->is_array() || *index >= keys_->size()) return Platform::S_OK;
  const json& key = (*keys_)[*index];
  const std::string name = ToUtf8(pageArgs[1].AsString());
  if (!key.is_object() || !key.contains(name)) return Platform::S_OK;
  ScriptValue value;
  if (!DecodeTagged(key.at(name), value)) return Platform::E_FAIL;
  if (result) *result = value;
  return Platform::S_OK;
}

// Also runs with mutex_ held. Unlike GetKeyInfo, a missing key list makes the call a silent
// success instead of an unknown function.
HRESULT ConsoleHost::SetKeyInfo(const ScriptValue* pageArgs, uint32_t count) {
  if (!keys_) return Platform::S_OK;
  // The index, the name and the value are all required.
  if (count < 3) return Platform::E_INVALIDARG;
  auto index = IndexOf(pageArgs[0]);
  // key_info[index] must exist, or the page's assignment throws.
  if (!index || !keys_->is_array() || *index >= keys_->size() || !(*keys_)[*index].is_object())
    return Platform::E_FAIL;
  (*keys_)[*index][ToUtf8(pageArgs[1].AsString())] = EncodeTagged(pageArgs[2]);
  return Platform::S_OK;
}

// Replaces any earlier value of the same name.
HRESULT ConsoleHost::SetScriptVariable(std::u16string_view name, const ScriptValue& value) {
  std::lock_guard lock(mutex_);
  variables_[std::u16string(name)] = value;
  return Platform::S_OK;
}

HRESULT ConsoleHost::GetScriptVariable(std::u16string_view name, ScriptValue& value) {
  std::lock_guard lock(mutex_);
  auto it = variables_.find(std::u16string(name));
  if (it == variables_.end()) {
    // Cleared so that a caller who ignores the status still sees an empty value.
    value = ScriptValue();
    return DISP_E_UNKNOWNNAME;
  }
  value = it->second;
  return Platform::S_OK;
}

HRESULT ConsoleHost::ExecScript(std::u16string_view) { return Platform::E_NOTIMPL; }

ConsolePresenter::ConsolePresenter(ConsoleEventSink sink, bool answerYes)
    : sink_(std::move(sink)), answerYes_(answerYes) {}

// Always answers IDOK and records that answer in the event; request.owner is not part of the
// event.
int32_t ConsolePresenter::Show(const MessageRequest& request) {
  std::lock_guard lock(mutex_);
  if (sink_)
    sink_(json{{"message",
                {{"content", ToUtf8(request.content)},
                 {"instruction", ToUtf8(request.mainInstruction)},
                 {"caption", ToUtf8(request.caption)},
                 {"icon", request.iconKind}}},
               {"answer", IDOK}});
  return IDOK;
}

int32_t ConsolePresenter::Ask(const QuestionRequest& request) {
  std::lock_guard lock(mutex_);
  // Chosen once at construction, so every question gets the same answer, IDYES (6) or IDNO (7).
  const int32_t answer = answerYes_ ? IDYES : IDNO;
  if (sink_)
    sink_(json{{"ask",
                {{"content", ToUtf8(request.content)},
                 {"instruction", ToUtf8(request.mainInstruction)},
                 {"caption", ToUtf8(request.caption)},
                 {"choices", {ToUtf8(request.firstChoice), ToUtf8(request.secondChoice)}}}},
               {"answer", answer}});
  return answer;
}

// The list is taken once, with the sources first and extraFd last, so ready[i] matches sources[i].
// A source removed while waiting is skipped by DispatchHostEventSource.
bool PollHostEventSources(int timeoutMs, int extraFd) {
  const auto sources = HostEventSources();
  std::vector<int> fds;
  for (const auto& source : sources) fds.push_back(source.fd);
  if (extraFd >= 0) fds.push_back(extraFd);
  const std::vector<bool> ready = Platform::WaitUntilReadable(fds, timeoutMs);
  for (size_t i = 0; i < sources.size(); ++i)
    if (ready[i]) DispatchHostEventSource(sources[i].id);
  // ready.back() is read only when extraFd was added, so it is then that descriptor's flag.
  return extraFd >= 0 && ready.back();
}

}  // namespace Kestrilon::UI
