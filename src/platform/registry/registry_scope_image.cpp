// Which store registry calls use: the calling thread's RegistryScope, else the process's registry, whose
// location the machine image hands over through the locator.
#include <atomic>
#include <mutex>

#include "platform/registry/registry_internal.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

struct ScopeSlot {
  bool active = false;
  std::shared_ptr<RegistryDatabase> db;
  int32_t status = ERROR_SUCCESS;
};
thread_local ScopeSlot tScope;

std::atomic<RegistryLocator> gLocator{nullptr};

// Opens a store and makes sure the keys every Windows has are there.
std::shared_ptr<RegistryDatabase> OpenStore(const RegistryLocation& location, int32_t* error) {
  auto db = RegistryDatabase::Open(location, error);
  if (!db) return nullptr;
  std::string sid = ToUtf8(location.userSid);
  const std::pair<const char*, std::vector<std::string>> baseKeys[] = {
      {"HKLM", {"SOFTWARE", "Classes"}},
      {"HKLM", {"SYSTEM"}},
      {"HKU", {".DEFAULT"}},
      {"HKU", {sid, "Software", "Classes"}},
  };
  for (const auto& [root, components] : baseKeys) {
    int64_t id = 0;
    if (int32_t result = db->CreateKey(root, components, id, nullptr); result) {
      if (error) *error = result;
      return nullptr;
    }
  }
  return db;
}

}  // namespace

void SetRegistryLocator(RegistryLocator locator) { gLocator.store(locator); }

std::shared_ptr<RegistryDatabase> CurrentDatabase(int32_t& error) {
  error = ERROR_SUCCESS;
  if (tScope.active) {
    error = tScope.status;
    return tScope.db;
  }
  const RegistryLocator locator = gLocator.load();
  const RegistryLocation* location = locator ? locator(error) : nullptr;
  if (!location) {
    if (error == ERROR_SUCCESS) error = ERROR_CANTOPEN;
    return nullptr;
  }
  // One store per location handed out: the machine image keeps each location alive and gives a new one
  // when the process moves to another image.
  static std::mutex mutex;
  static const RegistryLocation* cachedFor = nullptr;
  static std::shared_ptr<RegistryDatabase> cached;
  std::lock_guard lock(mutex);
  if (cachedFor == location && cached) return cached;
  auto db = OpenStore(*location, &error);
  if (!db) return nullptr;
  cached = db;
  cachedFor = location;
  return db;
}

RegistryScope::RegistryScope(const RegistryLocation& location) {
  hadPrevious_ = tScope.active;
  previous_ = tScope.db;
  previousStatus_ = tScope.status;
  database_ = OpenStore(location, &status_);
  if (!database_ && status_ == ERROR_SUCCESS) status_ = ERROR_CANTOPEN;
  tScope = {true, database_, status_};
}

RegistryScope::~RegistryScope() {
  if (hadPrevious_)
    tScope = {true, previous_, previousStatus_};
  else
    tScope = {};
}

}  // namespace Kestrilon::Platform
