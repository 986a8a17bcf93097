// What the repair journal reads and restores for each kind of target: registry values and keys, files,
// the hosts file, certificates in the user's stores, trusted-site mappings and services.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/hosts_text.h"
#include "engine/repair_journal.h"
#include "platform/bytes/bytes.h"
#include "platform/certstore/certstore.h"
#include "platform/fs/fs.h"
#include "platform/journal/journal.h"
#include "platform/services/services.h"
#include "platform/text/text.h"
#include "platform/zones/zones.h"
#include "util/digest.h"
#include "util/file_helpers.h"

namespace Kestrilon::Assistant {
namespace {

using namespace Platform;
using json = nlohmann::json;
using Kind = JournalTarget::Kind;

// Each registry root and its name, used both ways: KeyName turns a root into text for the journal
// and SplitKeyName turns that text back into a root; a root not listed here has no name.
constexpr std::pair<RegistryRoot, std::string_view> kRootNames[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, "HKEY_USERS"},
};

// Builds the name a target keeps, for example HKEY_CURRENT_USER and u"Software\\X" give
// "HKEY_CURRENT_USER\\Software\\X"; a root not in the table yields the sub-key alone.
std::string KeyName(RegistryRoot root, std::u16string_view subKey) {
  for (const auto& [r, name] : kRootNames)
    if (r == root) return std::string(name) + "\\" + ToUtf8(subKey);
  return ToUtf8(subKey);
}

// The text before the first backslash must equal a root name exactly, case included, so
// "hkey_users\\S" is rejected; a bare "HKEY_USERS" gives an empty sub-key.
bool SplitKeyName(const std::string& name, RegistryRoot& root, std::u16string& subKey) {
  const size_t slash = name.find('\\');
  const std::string_view rootName = std::string_view(name).substr(0, slash);
  for (const auto& [r, text] : kRootNames)
    if (text == rootName) {
      root = r;
      subKey = slash == std::string::npos ? u"" : ToUtf16(name.substr(slash + 1));
      return true;
    }
  return false;
}

// Targets recorded with the 64-bit view reopen their keys in that view; the others use the default
// view.
uint32_t ViewAccess(const JournalTarget& target) { return target.nativeView ? KEY_WOW64_64KEY : 0; }

// A name that does not parse gives ERROR_INVALID_PARAMETER rather than ERROR_FILE_NOT_FOUND, so
// DeleteKey and the restore treat it as a failure and not as an absent key.
int32_t OpenTargetKey(const std::string& name, const JournalTarget& target, uint32_t access, RegistryKey& key) {
  RegistryRoot root;
  std::u16string subKey;
  if (!SplitKeyName(name, root, subKey)) return ERROR_INVALID_PARAMETER;
  return RegistryKey::Open(root, subKey, access | ViewAccess(target), key);
}

// The first key of the path that does not exist, as a name; empty when the whole path exists.
std::string FirstMissingKey(RegistryRoot root, std::u16string_view subKey, uint32_t access) {
  // When the whole path opens, nothing needs creating and the result is empty.
  RegistryKey key;
  if (RegistryKey::Open(root, subKey, KEY_READ | access, key) == ERROR_SUCCESS) return {};
  // Tries ever longer prefixes, searching from one past the last separator found: for "A\\B\\C" it
  // opens "A", then "A\\B", then the whole path, and names the first prefix that fails.
  size_t end = 0;
  while (end != std::u16string_view::npos) {
    end = subKey.find(u'\\', end + 1);
    const std::u16string_view prefix = subKey.substr(0, end);
    if (RegistryKey::Open(root, prefix, KEY_READ | access, key) != ERROR_SUCCESS) return KeyName(root, prefix);
  }
  // Reached only when the whole path opened on the last try after failing on the first.
  return KeyName(root, subKey);
}

// A key's values and sub-keys, as JSON: {"values":[[name,type,hex]...],"keys":[[name,{...}]...]}.
json SerializeKey(const RegistryKey& key) {
  // Values keep their type and hex-encoded bytes; sub-keys are serialized recursively, and any
  // sub-key that cannot be opened is left out.
  json values = json::array(), keys = json::array();
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; key.EnumValue(i, name, &type, &data) == ERROR_SUCCESS; ++i)
    values.push_back({ToUtf8(name), type, HexEncode(data.data(), data.size())});
  for (uint32_t i = 0; key.EnumKey(i, name) == ERROR_SUCCESS; ++i) {
    RegistryKey sub;
    if (key.OpenSubKey(name, KEY_READ, sub) == ERROR_SUCCESS) keys.push_back({ToUtf8(name), SerializeKey(sub)});
  }
  return {{"values", values}, {"keys", keys}};
}

// Writes back what SerializeKey produced, stopping at the first failure and leaving whatever was
// already written; missing "values" or "keys" members count as empty.
bool WriteKey(RegistryKey& key, const json& contents) {
  for (const json& value : contents.value("values", json::array())) {
    std::vector<uint8_t> data;
    if (!value.is_array() || value.size() != 3 || !HexDecode(value[2].get<std::string>(), data)) return false;
    if (key.SetValue(ToUtf16(value[0].get<std::string>()), value[1].get<uint32_t>(), data.data(),
                     static_cast<uint32_t>(data.size())) != ERROR_SUCCESS)
      return false;
  }
  // CreateSubKey opens a sub-key that is already there, so contents are written into it rather
  // than refused.
  for (const json& sub : contents.value("keys", json::array())) {
    RegistryKey child;
    if (!sub.is_array() || sub.size() != 2 ||
        key.CreateSubKey(ToUtf16(sub[0].get<std::string>()), KEY_ALL_ACCESS, child) != ERROR_SUCCESS ||
        !WriteKey(child, sub[1]))
      return false;
  }
  return true;
}

// Collects the full name of every value at every depth below the key, in the form
// "key\\sub\\value".
void CollectValues(const RegistryKey& key, const std::string& name, std::vector<std::string>& out) {
  std::u16string child;
  for (uint32_t i = 0; key.EnumValue(i, child, nullptr, nullptr) == ERROR_SUCCESS; ++i) out.push_back(name + "\\" + ToUtf8(child));
  for (uint32_t i = 0; key.EnumKey(i, child) == ERROR_SUCCESS; ++i) {
    RegistryKey sub;
    if (key.OpenSubKey(child, KEY_READ, sub) == ERROR_SUCCESS) CollectValues(sub, name + "\\" + ToUtf8(child), out);
  }
}

// Deletes a key and everything below it; a key that is not there counts as deleted.
bool DeleteKey(const std::string& name, const JournalTarget& target) {
  // Splits at the last backslash, for example "HKEY_CURRENT_USER\\Software\\X" into its parent and
  // "X"; a name without one, such as a bare root, is never deleted.
  const size_t slash = name.rfind('\\');
  if (slash == std::string::npos) return false;
  RegistryKey parent;
  const int32_t opened = OpenTargetKey(name.substr(0, slash), target, KEY_ALL_ACCESS, parent);
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  const int32_t deleted = parent.DeleteTree(ToUtf16(name.substr(slash + 1)));
  return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

// The file as the target names it is reached with the file-system redirection off when the change had it
// off (FsRedirectionOff around each call on it; never around the digest or the journal's own files).

// A file's state is its SHA-1 digest: the content itself is kept in the journal's file folder under it.
JournalState ReadFileState(const JournalTarget& target) {
  // A file that is not regular, or not there, leaves exists false with no digest.
  JournalState state;
  std::filesystem::path path;
  {
    // The redirection is off only while the path is resolved and checked; the digest call is given
    // the view itself.
    const FsRedirectionOff native(target.nativeView);
    std::error_code error;
    path = ToHostPath(ToUtf16(target.location));
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return state;
  }
  // The file counts as present only once its digest could be computed.
  state.exists = Util::FileDigestHex(Util::DigestAlgorithm::Sha1, path, state.data, target.nativeView);
  return state;
}

// Kept copies are stored under their digest, so identical contents share a single copy; there is
// no path when the folder is unknown or no digest was recorded.
std::filesystem::path KeptFile(const JournalState& state) {
  const std::filesystem::path folder = JournalFilesFolder();
  return folder.empty() || state.data.empty() ? std::filesystem::path() : folder / state.data;
}

bool RestoreFile(const JournalTarget& target, const JournalState& state) {
  // Restoring an absent file means removing it; removing a file already gone reports no error and
  // so succeeds.
  if (!state.exists) {
    const FsRedirectionOff native(target.nativeView);
    std::error_code error;
    std::filesystem::remove(ToHostPath(ToUtf16(target.location)), error);
    return !error;
  }
  std::string bytes;
  const std::filesystem::path kept = KeptFile(state);
  // The kept copy is read without changing the redirection, since it is one of the journal's own
  // files.
  if (kept.empty() || Failed(Util::ReadWholeFile(kept.u16string(), bytes))) return false;
  const FsRedirectionOff native(target.nativeView);
  return Succeeded(Util::WriteWholeFile(ToUtf16(target.location), bytes));
}

// The certificate's DER bytes travel hex-encoded in the target's name.
DerCertificate TargetCertificate(const JournalTarget& target) {
  std::vector<uint8_t> der;
  HexDecode(target.name, der);
  return der;
}

// The service's current state (SERVICE_STOPPED, ...); 0 when it cannot be read.
uint32_t ServiceState(const std::string& name) {
  ServiceHandle service;
  ServiceStatus status;
  if (ServiceHandle::Open(ToUtf16(name), service) != ERROR_SUCCESS || service.QueryStatus(status) != ERROR_SUCCESS) return 0;
  return status.currentState;
}

}  // namespace

// Starts from a key target, so the first missing key is recorded too, then narrows the target to
// one value.
JournalTarget RegistryValueTarget(RegistryRoot root, std::u16string_view subKey, uint32_t access,
                                  std::u16string_view valueName) {
  JournalTarget target = RegistryKeyTarget(root, subKey, access);
  target.kind = Kind::RegistryValue;
  target.name = ToUtf8(valueName);
  return target;
}

// Only the view bit of the access is passed on when looking for missing keys; createdKey stays
// empty when the whole path already exists.
JournalTarget RegistryKeyTarget(RegistryRoot root, std::u16string_view subKey, uint32_t access) {
  JournalTarget target;
  target.kind = Kind::RegistryKey;
  target.nativeView = (access & KEY_WOW64_64KEY) != 0;
  target.location = KeyName(root, subKey);
  target.createdKey = FirstMissingKey(root, subKey, access & KEY_WOW64_64KEY);
  return target;
}

// Only a file's before-state needs its content stored apart; every other kind carries its state in
// the JournalState itself.
bool KeepBeforeState(const JournalTarget& target, const JournalState& state) {
  if (target.kind != Kind::File || !state.exists) return true;
  const std::filesystem::path kept = KeptFile(state);
  if (kept.empty()) return false;
  std::error_code error;
  // The file folder is keyed by digest, so an existing entry already holds these bytes.
  if (std::filesystem::exists(kept, error)) return true;  // the same content, kept before
  std::filesystem::create_directories(kept.parent_path(), error);
  std::string bytes;
  HRESULT read = E_FAIL;
  {
    const FsRedirectionOff native(target.nativeView);
    read = Util::ReadWholeFile(ToUtf16(target.location), bytes);
  }
  // The bytes are hashed again before being stored, so a file that changed since its state was
  // read is not kept under a digest it does not have.
  return Succeeded(read) && Util::Sha1Hex(bytes) == state.data && Succeeded(Util::WriteWholeFile(kept.u16string(), bytes));
}

JournalState ReadTargetState(const JournalTarget& target) {
  JournalState state;
  switch (target.kind) {
    // The value's raw bytes go into data unchanged, with its type alongside.
    case Kind::RegistryValue: {
      RegistryKey key;
      std::vector<uint8_t> data;
      if (OpenTargetKey(target.location, target, KEY_READ, key) == ERROR_SUCCESS &&
          key.QueryValue(ToUtf16(target.name), &state.type, data) == ERROR_SUCCESS) {
        state.exists = true;
        state.data.assign(data.begin(), data.end());
      }
      return state;
    }
    case Kind::RegistryKey: {
      RegistryKey key;
      if (OpenTargetKey(target.location, target, KEY_READ, key) == ERROR_SUCCESS) {
        state.exists = true;
        state.data = SerializeKey(key).dump();
      }
      return state;
    }
    case Kind::File: return ReadFileState(target);
    case Kind::HostsFile: state.exists = ReadHostsFileBytes(state.data); return state;
    case Kind::Certificate: {
      const DerCertificate der = TargetCertificate(target);
      // Present when any certificate in the user's store named by location matches the DER byte
      // for byte; data stays empty.
      for (const DerCertificate& present : EnumerateStoreCertificates(CertStoreLocation::CurrentUser, ToUtf16(target.location)))
        if (present == der) state.exists = true;
      return state;
    }
    case Kind::TrustedSite: {
      // Keeps the zone number as text, so the restore can return to a zone other than trusted.
      const int32_t zone = GetUrlZone(ToUtf16(target.location));
      state.exists = zone == static_cast<int32_t>(URLZONE_TRUSTED);
      state.data = std::to_string(zone);
      return state;
    }
    case Kind::Service: {
      // An unreadable service is stored as 0 and does not count as running.
      const uint32_t current = ServiceState(target.location);
      state.exists = current == SERVICE_RUNNING;
      state.data = std::to_string(current);
      return state;
    }
    // An installer has no state to read, so exists stays false.
    case Kind::Installer: return state;
  }
  return state;
}

bool RestoreTargetState(const JournalTarget& target, const JournalState& state) {
  switch (target.kind) {
    case Kind::RegistryValue: {
      RegistryKey key;
      if (!state.exists) {
        // A missing key means the value is already gone; any other open error is passed on as the
        // failure.
        const int32_t opened = OpenTargetKey(target.location, target, KEY_ALL_ACCESS, key);
        if (opened == ERROR_FILE_NOT_FOUND) return true;
        const int32_t deleted = opened == ERROR_SUCCESS ? key.DeleteValue(ToUtf16(target.name)) : opened;
        return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
      }
      RegistryRoot root;
      std::u16string subKey;
      if (!SplitKeyName(target.location, root, subKey) ||
          RegistryKey::Create(root, subKey, KEY_ALL_ACCESS | ViewAccess(target), key) != ERROR_SUCCESS)
        return false;
      const std::u16string name = ToUtf16(target.name);
      // Checks before writing whether the value was absent, since only a value written anew
      // changes the order of the key's values.
      const bool wasDeleted = key.QueryValue(name, nullptr, nullptr, nullptr) == ERROR_FILE_NOT_FOUND;
      if (key.SetValue(name, state.type, state.data.data(), static_cast<uint32_t>(state.data.size())) != ERROR_SUCCESS)
        return false;
      // A value written anew comes last: the values that followed it are written again after it.
      if (wasDeleted)
        for (const std::string& after : target.valuesAfter) {
          uint32_t type = 0;
          std::vector<uint8_t> data;
          const std::u16string follower = ToUtf16(after);
          // For example, with values A, B, C where the repair removed B, restoring B puts it after
          // C, so C is deleted and written again; a follower that is no longer there is skipped.
          if (key.QueryValue(follower, &type, data) != ERROR_SUCCESS) continue;
          if (key.DeleteValue(follower) != ERROR_SUCCESS ||
              key.SetValue(follower, type, data.data(), static_cast<uint32_t>(data.size())) != ERROR_SUCCESS)
            return false;
        }
      return true;
    }
    case Kind::RegistryKey: {
      // The key as it stands now goes first, so the restored contents replace it instead of
      // merging with what the repair added.
      if (!DeleteKey(target.location, target)) return false;
      if (!state.exists) return true;
      // Parsing without exceptions turns bad text into a value that is not an object, which fails
      // the restore.
      const json contents = json::parse(state.data, nullptr, false);
      RegistryRoot root;
      std::u16string subKey;
      RegistryKey key;
      return contents.is_object() && SplitKeyName(target.location, root, subKey) &&
             RegistryKey::Create(root, subKey, KEY_ALL_ACCESS | ViewAccess(target), key) == ERROR_SUCCESS &&
             WriteKey(key, contents);
    }
    case Kind::File: return RestoreFile(target, state);
    // A hosts state that was never read cannot be written back and counts as a failure; the hosts
    // file is never removed.
    case Kind::HostsFile: return state.exists && WriteHostsFileBytes(state.data);
    case Kind::Certificate: {
      const DerCertificate der = TargetCertificate(target);
      const std::u16string store = ToUtf16(target.location);
      const int32_t done = state.exists ? AddStoreCertificate(CertStoreLocation::CurrentUser, store, der)
                                        : RemoveStoreCertificate(CertStoreLocation::CurrentUser, store, der);
      // Removing a certificate that is already gone counts as done.
      return done == ERROR_SUCCESS || (!state.exists && done == ERROR_FILE_NOT_FOUND);
    }
    case Kind::TrustedSite: {
      // The mapping the repair made goes; a mapping into another zone that it replaced comes back.
      const std::u16string site = ToUtf16(target.location);
      // For example, a site recorded in zone 1 that the repair moved to trusted loses its trusted
      // mapping; if that alone does not bring it back to zone 1, a mapping to zone 1 is created.
      const int32_t zone = std::atoi(state.data.c_str());
      if (GetUrlZone(site) == zone) return true;
      SetZoneMapping(URLZONE_TRUSTED, site, SZM_DELETE);
      if (GetUrlZone(site) == zone) return true;
      // A negative recorded zone is never written back as a mapping.
      return zone >= 0 && Succeeded(SetZoneMapping(static_cast<uint32_t>(zone), site, SZM_CREATE));
    }
    case Kind::Service: {
      // A repair starts a stopped service or continues a paused one: it is stopped or paused again.
      const uint32_t wanted = static_cast<uint32_t>(std::atoi(state.data.c_str()));
      if (ServiceState(target.location) == wanted) return true;
      // Only stopped and paused can be restored; any other recorded state, including 0 for
      // unreadable, sends no control and counts as done.
      const uint32_t control = wanted == SERVICE_STOPPED  ? SERVICE_CONTROL_STOP
                               : wanted == SERVICE_PAUSED ? SERVICE_CONTROL_PAUSE
                                                          : 0;
      ServiceHandle service;
      ServiceStatus status;
      if (control == 0 || ServiceHandle::Open(ToUtf16(target.location), service) != ERROR_SUCCESS) return control == 0;
      // A control that fails still counts when the service has reached the wanted state anyway.
      return service.Control(control, status) == ERROR_SUCCESS || ServiceState(target.location) == wanted;
    }
    // The installer's changes are its own to undo, so nothing is restored here.
    case Kind::Installer: return true;
  }
  return false;
}

std::string DescribeTarget(const JournalTarget& target) {
  // Only the registry kinds mention the view in their text.
  const std::string view = target.nativeView ? " (64-bit view)" : "";
  switch (target.kind) {
    case Kind::RegistryValue: return target.location + " value \"" + target.name + "\"" + view;
    case Kind::RegistryKey: return target.location + view;
    case Kind::File: return "the file " + target.location;
    case Kind::HostsFile: return "the hosts file";
    case Kind::Certificate: {
      const std::optional<CertificateDetails> details = DescribeCertificate(TargetCertificate(target));
      // An unreadable certificate is named "?".
      return "the certificate " + (details ? ToUtf8(details->subject) : std::string("?")) + " in the " + target.location + " store";
    }
    case Kind::TrustedSite: return "the zone of " + target.location;
    case Kind::Service: return "the service " + target.location;
    case Kind::Installer: return "the installer " + target.location + (target.name.empty() ? "" : " (" + target.name + ")");
  }
  return target.location;
}

std::vector<std::string> RegistryValuesUnder(const JournalTarget& target) {
  std::vector<std::string> values;
  RegistryKey key;
  // An empty createdKey does not parse and yields no values.
  if (OpenTargetKey(target.createdKey, target, KEY_READ, key) == ERROR_SUCCESS) CollectValues(key, target.createdKey, values);
  return values;
}

// Deletes the first key the change created and everything below it; an empty createdKey has no
// backslash, so the result is false.
bool RemoveCreatedKey(const JournalTarget& target) { return DeleteKey(target.createdKey, target); }

std::vector<std::string> RegistryValuesAfter(const JournalTarget& target) {
  std::vector<std::string> after;
  RegistryKey key;
  if (OpenTargetKey(target.location, target, KEY_READ, key) != ERROR_SUCCESS) return after;
  bool seen = false;
  std::u16string name;
  // Gathers the names enumerated after the target's value, which is matched ignoring case; the
  // list is empty when the value or its key is not there.
  for (uint32_t i = 0; key.EnumValue(i, name, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
    if (seen) after.push_back(ToUtf8(name));
    else seen = EqualsIgnoreCase(ToUtf8(name), target.name);
  }
  return after;
}

}  // namespace Kestrilon::Assistant
