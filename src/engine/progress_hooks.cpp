// Download progress hooks. An entry names one of the program's own progress callbacks by a small
// identifier; the callback itself lives in a table here. Text from an entry is never turned into a code
// pointer: an identifier that is not registered simply means downloading without progress reports.
#include <array>
#include <atomic>
#include <charconv>
#include <string>

#include "engine/engine.h"

namespace Kestrilon::Assistant {
namespace {

constexpr size_t kCallbackSlots = 3;  // index = identifier; 0 names nothing
std::array<std::atomic<ProgressCallback>, kCallbackSlots> callbacks{};

// The whole text as an unsigned decimal number.
bool ParseDecimal(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

void RegisterProgressCallback(ProgressCallbackId id, ProgressCallback callback) {
  const auto slot = static_cast<size_t>(id);
  if (slot > 0 && slot < kCallbackSlots) callbacks[slot].store(callback);
}

void SetProgressHook(ConfigEntry& entry, ProgressCallbackId id, uint32_t userData) {
  entry.attributes.Set(Config::kDownloadNotifyKey, std::to_string(static_cast<uint32_t>(id)));
  entry.attributes.Set(Config::kParaKey, std::to_string(userData));
}

ProgressHook GetProgressHook(const ConfigEntry& entry) {
  uint64_t id = 0;
  uint64_t userData = 0;
  if (!ParseDecimal(entry.Attribute(Config::kDownloadNotifyKey), id) || id == 0 || id >= kCallbackSlots)
    return {};
  if (!ParseDecimal(entry.Attribute(Config::kParaKey), userData) || userData > UINT32_MAX) return {};
  const ProgressCallback callback = callbacks[id].load();
  if (callback == nullptr) return {};
  return {callback, static_cast<uint32_t>(userData)};
}

void ApplyProgressHook(const ConfigEntry& entry, Network::DownloadJob& job) {
  const ProgressHook hook = GetProgressHook(entry);
  job.callback = nullptr;
  job.userData = 0;
  if (hook.callback == nullptr) return;
  job.callback = hook.callback;
  job.userData = hook.userData;
}

}  // namespace Kestrilon::Assistant
