#pragma once
// What the registry's files share (private to platform/registry): an open key's state, the store the
// calling thread uses, and the merged view of HKEY_CLASSES_ROOT.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_database.h"
#include "platform/registry/registry_views.h"

namespace Kestrilon::Platform {

struct RegistryKey::State {
  std::shared_ptr<RegistryDatabase> db;
  RegistryRoot root = RegistryRoot::LocalMachine;
  std::u16string logical;  // the path below the root as the program named it, without a trailing backslash
  bool view32 = false;                  // the 32-bit view (only ever on 64-bit Windows)
  uint32_t access = 0;
  int64_t key = 0;      // the key; for HKCR its machine part (0 when only the user's exists)
  int64_t userKey = 0;  // HKCR only: the user's part, 0 when it does not exist
  bool merged = false;  // an HKCR key

  // Where changes go: the user's part of an HKCR key when it exists, as Windows writes them.
  int64_t WriteTarget() const { return userKey ? userKey : key; }
};

// The store registry calls of this thread use: its RegistryScope's, else the process's (from the
// locator); null with the reason in `error` when it cannot be opened. (registry_scope_image.cpp)
std::shared_ptr<RegistryDatabase> CurrentDatabase(int32_t& error);

// The key at `path` in the store (id 0 when it is missing). (registry_key_image.cpp)
int32_t FindIn(RegistryDatabase& db, const StorePath& path, int64_t& id);
std::vector<std::string> Utf8Components(const std::vector<std::u16string_view>& components);

// HKEY_CLASSES_ROOT, the user's classes merged over the machine's. (registry_classes_image.cpp)
// Opens or creates the merged key of `state` (its user's and machine's parts at `places`).
int32_t ResolveClassesKey(RegistryKey::State& state, const std::vector<StorePath>& places, bool create,
                          bool mayCreate, bool* created);
// Sub-keys of both parts, each name once, in order; values of both, the user's first and shadowing.
int32_t MergedChildren(const RegistryKey::State& state, std::vector<ChildKey>& children);
int32_t MergedValues(const RegistryKey::State& state, std::vector<StoredValue>& values);

}  // namespace Kestrilon::Platform
