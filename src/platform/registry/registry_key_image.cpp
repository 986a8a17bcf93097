// Keys of the registry: opening and creating them in the view asked for, their values, sub-keys and
// deletion, and the typed shortcuts.
#include <cstring>

#include "platform/bytes/bytes.h"
#include "platform/registry/registry_internal.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {

// Turns not-found into id 0, so a caller can test the id as well as the result; for any other
// error id is left as FindKey set it.
int32_t FindIn(RegistryDatabase& db, const StorePath& path, int64_t& id) {
  int32_t result = db.FindKey(path.Folded(), id);
  if (result == ERROR_FILE_NOT_FOUND) id = 0;
  return result;
}

// Converts each UTF-16 component to UTF-8 in order, the form CreateKey takes its components in.
std::vector<std::string> Utf8Components(const std::vector<std::u16string_view>& components) {
  std::vector<std::string> out;
  out.reserve(components.size());
  for (std::u16string_view component : components) out.push_back(ToUtf8(component));
  return out;
}

namespace {

// The longest value name SetValue accepts, counted in UTF-16 units.
constexpr size_t kMaxValueNameLength = 16383;

// Any one of the three rights is enough for DeleteSubKey and DeleteTree to go on.
bool CanWrite(uint32_t access) { return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE)) != 0; }

// Opens or creates the key `logical` below `root` into `state` (db, root, view and access set).
int32_t Resolve(RegistryKey::State& state, bool create, bool mayCreate, bool* created) {
  if (created) *created = false;
  // A trailing backslash left in `logical` is one more than a path may end in (Trimmed took that one).
  std::vector<std::u16string_view> logical;
  // The explicit check is needed because SplitKeyPath silently drops one trailing backslash
  // itself. Without it, "A\\" from the program (Trimmed leaves "A\") would be accepted as "A".
  if ((!state.logical.empty() && state.logical.back() == u'\\') || !SplitKeyPath(state.logical, logical))
    return ERROR_INVALID_PARAMETER;
  // A non-HKCR root maps to exactly one place, so places[0] is the whole answer there; HKCR's two
  // places go to ResolveClassesKey.
  std::vector<StorePath> places = MapToStore(state.root, logical, state.view32, state.db->Location().userSid);
  if (!state.merged) {
    int32_t result = FindIn(*state.db, places[0], state.key);
    // Success, or any failure other than not-found, ends here. Not-found also ends here when only
    // opening.
    if (result != ERROR_FILE_NOT_FOUND || !create) return result;
    // mayCreate is false only when OpenBelow's parent lacks KEY_CREATE_SUB_KEY; a missing key then
    // reports access denied rather than not found.
    if (!mayCreate) return ERROR_ACCESS_DENIED;
    return state.db->CreateKey(places[0].rootToken, Utf8Components(places[0].components), state.key, created);
  }
  return ResolveClassesKey(state, places, create, mayCreate, created);
}

// Returns true for the 32-bit view. KEY_WOW64_64KEY is tested first, so it wins when both flags
// are set. Without either flag, the key follows `inherited`: the process's WOW64 state from the
// root, or the parent key's view below it.
bool ViewFromAccess(uint32_t access, bool native64, bool inherited) {
  if (!native64) return false;
  if (access & KEY_WOW64_64KEY) return false;
  if (access & KEY_WOW64_32KEY) return true;
  return inherited;
}

int32_t OpenOrCreate(std::shared_ptr<RegistryDatabase> db, RegistryRoot root, std::u16string logical,
                     bool view32, uint32_t access, bool create, bool mayCreate,
                     std::unique_ptr<RegistryKey::State>& out, bool* created) {
  auto state = std::make_unique<RegistryKey::State>();
  state->db = std::move(db);
  state->root = root;
  state->logical = std::move(logical);
  state->view32 = view32;
  state->access = access;
  state->merged = root == RegistryRoot::ClassesRoot;
  int32_t result = Resolve(*state, create, mayCreate, created);
  // `out` is assigned only on success, so a caller's existing key is left as it was when opening
  // fails.
  if (result == ERROR_SUCCESS) out = std::move(state);
  return result;
}

// A path as the program gives it, its one trailing backslash dropped (Resolve checks the rest).
std::u16string_view Trimmed(std::u16string_view path) {
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  return path;
}

int32_t OpenFromRoot(RegistryRoot root, std::u16string_view path, uint32_t access, bool create,
                     std::unique_ptr<RegistryKey::State>& out, bool* created) {
  std::u16string logical(Trimmed(path));
  int32_t error = ERROR_SUCCESS;
  auto db = CurrentDatabase(error);
  // A null store with no reason set still fails, as ERROR_CANTOPEN.
  if (!db) return error ? error : ERROR_CANTOPEN;
  const RegistryLocation& location = db->Location();
  bool view32 = ViewFromAccess(access, location.native64, location.wow64Process);
  return OpenOrCreate(std::move(db), root, std::move(logical), view32, access, create, true, out, created);
}

int32_t OpenBelow(const RegistryKey::State& parent, std::u16string_view path, uint32_t access, bool create,
                  std::unique_ptr<RegistryKey::State>& out, bool* created) {
  const std::u16string_view below = Trimmed(path);
  std::u16string logical = parent.logical;
  // The backslash is added only between two non-empty parts. For example, parent "Software" with
  // path "Foo\" gives "Software\Foo", and an empty parent with "Foo" gives "Foo". An empty path
  // reopens the parent's own key.
  if (!logical.empty() && !below.empty()) logical += u'\\';
  logical += below;
  bool view32 = ViewFromAccess(access, parent.db->Location().native64, parent.view32);
  // The right to create comes from the parent's access, not the access asked for the new key.
  bool mayCreate = (parent.access & KEY_CREATE_SUB_KEY) != 0;
  return OpenOrCreate(parent.db, parent.root, std::move(logical), view32, access, create, mayCreate, out, created);
}

}  // namespace

// ---- RegistryKey

RegistryKey::RegistryKey() = default;
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;

int32_t RegistryKey::Open(RegistryRoot root, std::u16string_view path, uint32_t access, RegistryKey& key) {
  std::unique_ptr<State> state;
  int32_t result = OpenFromRoot(root, path, access, false, state, nullptr);
  // On failure `key` keeps whatever state it had before the call.
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

int32_t RegistryKey::Create(RegistryRoot root, std::u16string_view path, uint32_t access, RegistryKey& key,
                            bool* created) {
  std::unique_ptr<State> state;
  int32_t result = OpenFromRoot(root, path, access, true, state, created);
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

int32_t RegistryKey::OpenSubKey(std::u16string_view path, uint32_t access, RegistryKey& key) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  std::unique_ptr<State> state;
  int32_t result = OpenBelow(*state_, path, access, false, state, nullptr);
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

int32_t RegistryKey::CreateSubKey(std::u16string_view path, uint32_t access, RegistryKey& key,
                                  bool* created) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  std::unique_ptr<State> state;
  int32_t result = OpenBelow(*state_, path, access, true, state, created);
  if (result == ERROR_SUCCESS) key.state_ = std::move(state);
  return result;
}

bool RegistryKey::IsOpen() const { return state_ != nullptr; }
void RegistryKey::Close() { state_.reset(); }

std::u16string RegistryKey::FullName() const {
  if (!state_) return {};
  std::vector<std::u16string_view> logical;
  // The result of SplitKeyPath is ignored because `logical` already passed it in Resolve when the
  // key was opened.
  SplitKeyPath(state_->logical, logical);
  return DisplayName(state_->root, logical, state_->view32);
}

int32_t RegistryKey::QueryValue(std::u16string_view name, uint32_t* type, std::vector<uint8_t>& data) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const std::string fold = FoldName(name);
  StoredValue value;
  int32_t result = ERROR_FILE_NOT_FOUND;
  // The user's part is asked first, and the machine's only when the value is not there. Non-HKCR
  // keys have userKey 0 and use `key` alone.
  if (state_->userKey) result = state_->db->QueryValue(state_->userKey, fold, value);
  if (result == ERROR_FILE_NOT_FOUND && state_->key) result = state_->db->QueryValue(state_->key, fold, value);
  if (result != ERROR_SUCCESS) return result;
  if (type) *type = value.type;
  data = std::move(value.data);
  return ERROR_SUCCESS;
}

int32_t RegistryKey::SetValue(std::u16string_view name, uint32_t type, const void* data, uint32_t size) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Data may be null only when size is 0.
  if (name.size() > kMaxValueNameLength || (size && !data)) return ERROR_INVALID_PARAMETER;
  std::string utf8 = ToUtf8(name);
  // Both the name as given and its folded form go to the store; writes land in the user's part of
  // an HKCR key when it exists.
  return state_->db->SetValue(state_->WriteTarget(), utf8, FoldName(utf8), type, data, size);
}

int32_t RegistryKey::DeleteValue(std::u16string_view name) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::string fold = FoldName(name);
  int32_t result = ERROR_FILE_NOT_FOUND;
  // Only the first copy found is deleted. A machine value with the same name as a deleted user
  // value shows through afterwards.
  if (state_->userKey) result = state_->db->DeleteValue(state_->userKey, fold);
  if (result == ERROR_FILE_NOT_FOUND && state_->key) result = state_->db->DeleteValue(state_->key, fold);
  return result;
}

int32_t RegistryKey::DeleteSubKey(std::u16string_view path) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!CanWrite(state_->access)) return ERROR_ACCESS_DENIED;
  std::unique_ptr<State> target;
  // The sub-key is opened with this key's own access and without creating, so a missing sub-key
  // returns its error here.
  if (int32_t result = OpenBelow(*state_, path, state_->access, false, target, nullptr); result) return result;
  // Only the write target goes: the user's part of an HKCR key when it exists, else `key`.
  return target->db->DeleteKey(target->WriteTarget(), false, false);
}

int32_t RegistryKey::DeleteTree(std::u16string_view path) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!CanWrite(state_->access)) return ERROR_ACCESS_DENIED;
  std::unique_ptr<State> target;
  if (int32_t result = OpenBelow(*state_, path, state_->access, false, target, nullptr); result) return result;
  // An empty path names this key itself, and keepKey is then passed to the store for both parts.
  bool keepKey = path.empty();
  // An HKCR tree is deleted from both parts, so nothing of it shows through afterwards.
  int32_t result = ERROR_SUCCESS;
  if (target->userKey) result = target->db->DeleteKey(target->userKey, true, keepKey);
  // The machine part is deleted only after the user's part succeeded or did not exist.
  if (result == ERROR_SUCCESS && target->key) result = target->db->DeleteKey(target->key, true, keepKey);
  return result;
}

int32_t RegistryKey::EnumKey(uint32_t index, std::u16string& name) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  if (state_->merged) {
    std::vector<ChildKey> children;
    // The merged list is rebuilt on every call. An index at or past its end gives
    // ERROR_NO_MORE_ITEMS.
    if (int32_t result = MergedChildren(*state_, children); result) return result;
    if (index >= children.size()) return ERROR_NO_MORE_ITEMS;
    name = ToUtf16(children[index].name);
    return ERROR_SUCCESS;
  }
  std::string utf8;
  // Plain keys leave indexing and the end of the list to the store's ChildKeyAt.
  int32_t result = state_->db->ChildKeyAt(state_->key, index, utf8);
  if (result == ERROR_SUCCESS) name = ToUtf16(utf8);
  return result;
}

int32_t RegistryKey::EnumValue(uint32_t index, std::u16string& name, uint32_t* type,
                               std::vector<uint8_t>* data) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  StoredValue value;
  if (state_->merged) {
    std::vector<StoredValue> values;
    // As in EnumKey, the merged values are rebuilt for each index, with the user's values
    // shadowing the machine's of the same name.
    if (int32_t result = MergedValues(*state_, values); result) return result;
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    value = std::move(values[index]);
  } else if (int32_t result = state_->db->ValueAt(state_->key, index, value); result) {
    return result;
  }
  name = ToUtf16(value.name);
  if (type) *type = value.type;
  if (data) *data = std::move(value.data);
  return ERROR_SUCCESS;
}

int32_t RegistryKey::QueryInfo(uint32_t* subKeyCount, uint32_t* valueCount) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  // This checks KEY_QUERY_VALUE even for the sub-key count.
  if (!(state_->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (state_->merged) {
    std::vector<ChildKey> children;
    std::vector<StoredValue> values;
    // The counts come from the merged lists, so a name present in both parts counts once.
    if (int32_t result = MergedChildren(*state_, children); result) return result;
    if (int32_t result = MergedValues(*state_, values); result) return result;
    if (subKeyCount) *subKeyCount = static_cast<uint32_t>(children.size());
    if (valueCount) *valueCount = static_cast<uint32_t>(values.size());
    return ERROR_SUCCESS;
  }
  return state_->db->Counts(state_->key, subKeyCount, valueCount);
}

}  // namespace Kestrilon::Platform
