// HKEY_CLASSES_ROOT: HKCU\Software\Classes merged over HKLM\Software\Classes. A key is there when either
// part has it; reading sees the user's values and sub-keys first; a new key goes to the machine's part
// unless its parent exists only in the user's.
#include <algorithm>
#include <iterator>

#include "platform/registry/registry_internal.h"

namespace Kestrilon::Platform {

// places[0] is the user's part and places[1] the machine's. Each is looked up into its own id, and
// an error other than not-found stops the lookup at once. The key counts as open when either part
// has it; only when neither has it may it be created.
int32_t ResolveClassesKey(RegistryKey::State& state, const std::vector<StorePath>& places, bool create,
                          bool mayCreate, bool* created) {
  int32_t userResult = FindIn(*state.db, places[0], state.userKey);
  if (userResult != ERROR_SUCCESS && userResult != ERROR_FILE_NOT_FOUND) return userResult;
  int32_t machineResult = FindIn(*state.db, places[1], state.key);
  if (machineResult != ERROR_SUCCESS && machineResult != ERROR_FILE_NOT_FOUND) return machineResult;
  if (state.userKey || state.key) return ERROR_SUCCESS;
  if (!create) return ERROR_FILE_NOT_FOUND;
  if (!mayCreate) return ERROR_ACCESS_DENIED;
  // A new key goes to the user's part only when its parent exists there and not in the machine's:
  // with only HKCU\Software\Classes\.foo present, creating HKCR\.foo\Shell lands under the user's
  // .foo. Otherwise, and for a path with no components, it goes to the machine's part.
  bool inUser = false;
  if (!places[0].components.empty()) {
    StorePath userParent = places[0], machineParent = places[1];
    userParent.components.pop_back();
    machineParent.components.pop_back();
    int64_t userParentId = 0, machineParentId = 0;
    FindIn(*state.db, userParent, userParentId);
    FindIn(*state.db, machineParent, machineParentId);
    inUser = userParentId != 0 && machineParentId == 0;
  }
  const StorePath& target = inUser ? places[0] : places[1];
  int64_t& id = inUser ? state.userKey : state.key;
  return state.db->CreateKey(target.rootToken, Utf8Components(target.components), id, created);
}

// Both lists come sorted by folded name, as std::merge requires. On equal folds merge puts the
// user's entry first and unique keeps only that one, so user Foo with machine FOO and Bar lists
// Bar, then Foo spelled as the user wrote it.
int32_t MergedChildren(const RegistryKey::State& state, std::vector<ChildKey>& children) {
  std::vector<ChildKey> user, machine;
  if (state.userKey)
    if (int32_t result = state.db->ChildKeys(state.userKey, user); result) return result;
  if (state.key)
    if (int32_t result = state.db->ChildKeys(state.key, machine); result) return result;
  children.clear();
  std::merge(user.begin(), user.end(), machine.begin(), machine.end(), std::back_inserter(children),
             [](const ChildKey& a, const ChildKey& b) { return a.fold < b.fold; });
  children.erase(std::unique(children.begin(), children.end(),
                             [](const ChildKey& a, const ChildKey& b) { return a.fold == b.fold; }),
                 children.end());
  return ERROR_SUCCESS;
}

// The user's values keep their own order and come first, followed by each machine value whose
// folded name no user value has. The shadow check scans the whole user list once for every machine
// value.
int32_t MergedValues(const RegistryKey::State& state, std::vector<StoredValue>& values) {
  std::vector<StoredValue> machine;
  values.clear();
  if (state.userKey)
    if (int32_t result = state.db->Values(state.userKey, values); result) return result;
  if (state.key)
    if (int32_t result = state.db->Values(state.key, machine); result) return result;
  for (StoredValue& value : machine) {
    std::string fold = FoldName(value.name);
    bool shadowed = std::any_of(values.begin(), values.end(),
                                [&](const StoredValue& user) { return FoldName(user.name) == fold; });
    if (!shadowed) values.push_back(std::move(value));
  }
  return ERROR_SUCCESS;
}

}  // namespace Kestrilon::Platform
