// The host's event pump and its extra event sources.
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "host/host.h"

namespace Kestrilon::UI {
namespace {

// Guards g_pump. The pump is copied out under the lock and run after the lock is released, so a
// pump may itself call SetEventPump.
std::mutex g_pumpMutex;
std::function<void()> g_pump;

// nextId starts at 1 and only grows, so ids are above 0 and are not reused. Callbacks are held by
// shared_ptr, so a running dispatch keeps its callback alive even if the source is removed
// meanwhile.
struct SourceTable {
  std::mutex mutex;
  int32_t nextId = 1;
  std::map<int32_t, std::pair<int, std::shared_ptr<std::function<void()>>>> sources;
  std::function<void()> onChange;
};
// A function-local static, built on first use, so sources can be added from any point of start-up.
SourceTable& Sources() {
  static SourceTable table;
  return table;
}

// onChange is copied under the lock and called after the lock is released. A listener that
// re-reads HostEventSources takes the same lock.
void NotifySourcesChanged() {
  std::function<void()> onChange;
  {
    std::lock_guard lock(Sources().mutex);
    onChange = Sources().onChange;
  }
  if (onChange) onChange();
}

}  // namespace

void SetEventPump(std::function<void()> pump) {
  std::lock_guard lock(g_pumpMutex);
  g_pump = std::move(pump);
}

void ProcessOneHostEvent() {
  std::function<void()> pump;
  {
    std::lock_guard lock(g_pumpMutex);
    pump = g_pump;
  }
  if (pump) {
    pump();
  } else {
    // No host loop: there is nothing to process, so waiting a little is all a waiting command can do.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int32_t AddHostEventSource(int fd, std::function<void()> onReadable) {
  int32_t id;
  {
    std::lock_guard lock(Sources().mutex);
    id = Sources().nextId++;
    Sources().sources[id] = {fd, std::make_shared<std::function<void()>>(std::move(onReadable))};
  }
  NotifySourcesChanged();
  return id;
}

void RemoveHostEventSource(int32_t id) {
  {
    std::lock_guard lock(Sources().mutex);
    Sources().sources.erase(id);
  }
  NotifySourcesChanged();
}

std::vector<HostEventSource> HostEventSources() {
  std::lock_guard lock(Sources().mutex);
  std::vector<HostEventSource> list;
  // The map orders entries by id, so the list comes in the order the sources were added.
  for (const auto& [id, source] : Sources().sources) list.push_back({id, source.first});
  return list;
}

void DispatchHostEventSource(int32_t id) {
  std::shared_ptr<std::function<void()>> callback;
  {
    std::lock_guard lock(Sources().mutex);
    auto it = Sources().sources.find(id);
    if (it == Sources().sources.end()) return;
    callback = it->second.second;
  }
  // Run outside the lock: the callback may add or remove sources.
  if (*callback) (*callback)();
}

// There is only one listener, and a later call replaces it; it is stored here, not run.
void SetHostEventSourcesChanged(std::function<void()> onChange) {
  std::lock_guard lock(Sources().mutex);
  Sources().onChange = std::move(onChange);
}

}  // namespace Kestrilon::UI
