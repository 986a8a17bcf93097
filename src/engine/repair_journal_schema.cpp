// The repair journal's texts as JSON, and the schema every text is read against. Whoever may write the
// journal's store may have written a record (on Windows the undo runs with an administrator's rights),
// so a record is used only when every field has its type and range and every change is one a repair
// makes: its kind of target, in the places the repairs write, with the state a repair leaves before it.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/cfca_chain.h"
#include "engine/repair_journal.h"
#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "util/digest.h"

namespace Kestrilon::Assistant {
namespace {

using json = nlohmann::json;
using Kind = JournalTarget::Kind;

constexpr std::pair<Kind, const char*> kKindNames[] = {
    {Kind::RegistryValue, "registry-value"}, {Kind::RegistryKey, "registry-key"}, {Kind::File, "file"},
    {Kind::HostsFile, "hosts"},          {Kind::Certificate, "certificate"},  {Kind::TrustedSite, "trusted-site"},
    {Kind::Service, "service"},          {Kind::Installer, "installer"},
};

const char* KindName(Kind kind) {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  return "";
}

// Sizes no repair comes near: a registry value's data, a text in words, an address, a service name.
constexpr size_t kMaxValueBytes = 1 << 20;
constexpr size_t kMaxWords = 1 << 16;
constexpr size_t kMaxAddress = 8192;
constexpr size_t kMaxKeyComponent = 255;
constexpr size_t kMaxValueName = 16383 * 3;  // UTF-16 units, as UTF-8
constexpr size_t kMaxKeyDepth = 64;

json StateJson(const JournalState& state) {
  return {{"exists", state.exists}, {"type", state.type}, {"data", Platform::HexEncode(state.data)}};
}

// ---- Reading: each helper says what is wrong in `why` and answers false.

bool Fail(std::string& why, std::string text) {
  why = std::move(text);
  return false;
}

// The object has no member but the allowed ones, and has the required ones.
bool Members(const json& object, std::initializer_list<const char*> required,
             std::initializer_list<const char*> optional, std::string& why) {
  if (!object.is_object()) return Fail(why, "not a JSON object");
  for (const char* name : required)
    if (!object.contains(name)) return Fail(why, std::string("no \"") + name + "\"");
  for (const auto& [name, value] : object.items()) {
    const auto known = [&](const char* allowed) { return name == allowed; };
    if (std::none_of(required.begin(), required.end(), known) && std::none_of(optional.begin(), optional.end(), known))
      return Fail(why, "an unknown member \"" + name + "\"");
  }
  return true;
}

bool String(const json& object, const char* name, size_t maxSize, std::string& out, std::string& why) {
  if (!object.contains(name)) return true;
  const json& value = object.at(name);
  if (!value.is_string()) return Fail(why, std::string("\"") + name + "\" is not a string");
  out = value.get<std::string>();
  if (out.size() > maxSize) return Fail(why, std::string("\"") + name + "\" is too long");
  return true;
}

bool Boolean(const json& object, const char* name, bool& out, std::string& why) {
  if (!object.contains(name)) return true;
  if (!object.at(name).is_boolean()) return Fail(why, std::string("\"") + name + "\" is not true or false");
  out = object.at(name).get<bool>();
  return true;
}

bool Unsigned(const json& value, uint64_t max, uint64_t& out) {
  if (!value.is_number_unsigned()) return false;
  out = value.get<uint64_t>();
  return out <= max;
}

bool Hex(const json& value, size_t maxBytes, std::string& out) {
  if (!value.is_string() || value.get_ref<const std::string&>().size() > 2 * maxBytes) return false;
  std::vector<uint8_t> bytes;
  if (!Platform::HexDecode(value.get<std::string>(), bytes)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

bool IsDigest(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool IsUtcTime(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (kShape[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != kShape[i]) return false;
  return true;
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A registry key's name as the journal writes it: a root the repairs write (not HKEY_USERS), then
// non-empty components.
bool SplitRegistryName(std::string_view name, std::string& root, std::vector<std::string_view>& parts) {
  parts.clear();
  size_t begin = 0;
  while (true) {
    const size_t end = name.find('\\', begin);
    const std::string_view part = name.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (part.empty() || part.size() > kMaxKeyComponent * 3 || HasControl(part)) return false;
    parts.push_back(part);
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  root = std::string(parts.front());
  parts.erase(parts.begin());
  return (root == "HKEY_CLASSES_ROOT" || root == "HKEY_CURRENT_USER" || root == "HKEY_LOCAL_MACHINE") && !parts.empty();
}

bool SameKeyPrefix(const std::vector<std::string_view>& path, std::initializer_list<std::string_view> prefix) {
  if (path.size() < prefix.size()) return false;
  size_t i = 0;
  for (std::string_view part : prefix)
    if (!Platform::EqualsIgnoreCase(path[i++], part)) return false;
  return true;
}

// Whole keys a repair rewrites: a zone's settings (its level), a browser control's settings (switched
// on again) and the machine's zone mappings (which the trusted-sites check removes).
bool IsWholeKeyRepairs(const std::string& root, const std::vector<std::string_view>& path) {
  if (root == "HKEY_CURRENT_USER" && path.size() == 7 &&
      SameKeyPrefix(path, {"Software", "Microsoft", "Windows", "CurrentVersion", "Internet Settings", "Zones"}))
    return path[6].size() == 1 && path[6][0] >= '0' && path[6][0] <= '4';
  if (root == "HKEY_CURRENT_USER" && path.size() == 7)
    return SameKeyPrefix(path, {"Software", "Microsoft", "Windows", "CurrentVersion", "Ext", "Settings"});
  if (root == "HKEY_LOCAL_MACHINE" && path.size() == 7 &&
      SameKeyPrefix(path, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Internet Settings", "ZoneMap"}))
    return Platform::EqualsIgnoreCase(path[6], "Domains") || Platform::EqualsIgnoreCase(path[6], "EscDomains");
  return false;
}

// The key a change created is its own key or one above it, never a root's first level on the user's or
// the machine's side (no repair creates "Software"; removing it would take everything).
bool IsCreatedKeyOf(const std::string& created, const std::string& location, size_t minimumDepth) {
  std::string root;
  std::vector<std::string_view> parts;
  if (!SplitRegistryName(created, root, parts)) return false;
  if (parts.size() < (root == "HKEY_CLASSES_ROOT" ? 1 : minimumDepth)) return false;
  return location.size() >= created.size() && Platform::EqualsIgnoreCase(location.substr(0, created.size()), created) &&
         (location.size() == created.size() || location[created.size()] == '\\');
}

// A key's contents as the journal keeps them: {"values":[[name,type,hex]...],"keys":[[name,{...}]...]}.
bool IsKeyContents(const json& contents, size_t depth) {
  if (depth > kMaxKeyDepth || !contents.is_object() || contents.size() != 2 || !contents.contains("values") ||
      !contents.contains("keys") || !contents["values"].is_array() || !contents["keys"].is_array())
    return false;
  for (const json& value : contents["values"]) {
    uint64_t type = 0;
    std::string data;
    if (!value.is_array() || value.size() != 3 || !value[0].is_string() || !Unsigned(value[1], Platform::REG_QWORD, type) ||
        !Hex(value[2], kMaxValueBytes, data))
      return false;
  }
  for (const json& key : contents["keys"]) {
    if (!key.is_array() || key.size() != 2 || !key[0].is_string()) return false;
    const std::string& name = key[0].get_ref<const std::string&>();
    if (name.empty() || name.find('\\') != std::string::npos || !IsKeyContents(key[1], depth + 1)) return false;
  }
  return true;
}

// A Windows path on a drive of the machine: "X:\" and names that neither climb ("..") nor stand for
// the same folder ("."), nor hold what Windows would read otherwise (a second ":", wildcards, a
// trailing dot or blank).
bool IsDrivePath(std::string_view path) {
  if (path.size() < 4 || path.size() > 32767 || !((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') ||
      path[1] != ':' || path[2] != '\\')
    return false;
  size_t begin = 3;
  while (begin <= path.size()) {
    const size_t end = std::min(path.find('\\', begin), path.size());
    const std::string_view part = path.substr(begin, end - begin);
    if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ' || HasControl(part) ||
        part.find_first_of("<>:\"/|?*") != std::string_view::npos)
      return false;
    begin = end + 1;
  }
  return true;
}

// Whether the certificate is one of the chain the program carries, in the store it goes into (the root
// into "ROOT", the others into "CA").
bool IsCarriedCertificate(const std::string& store, const std::string& hex) {
  const auto chain = CfcaChainDer();
  for (size_t i = 0; i < chain.size(); ++i)
    if (Platform::HexEncode(chain[i].data(), chain[i].size()) == hex) return store == (i == 0 ? "ROOT" : "CA");
  return false;
}

bool ParseHostsEdits(const json& list, std::vector<HostsEdit>& edits, std::string& why) {
  if (!list.is_array() || list.empty()) return Fail(why, "\"hosts_edits\" is not a list of changed lines");
  uint64_t next = 0;  // the written file before this holds the earlier lines
  for (const json& item : list) {
    HostsEdit edit;
    if (!item.is_array() || item.size() != 4 || !Unsigned(item[0], uint64_t{1} << 40, edit.offset) ||
        !Unsigned(item[1], uint64_t{1} << 40, edit.line) || edit.line == 0 || !Hex(item[2], kMaxValueBytes, edit.before) ||
        !Hex(item[3], kMaxValueBytes, edit.after))
      return Fail(why, "a changed hosts line is not [offset, line, before, after]");
    const auto isLine = [](const std::string& text) {
      const size_t lf = text.find('\n');
      return lf == std::string::npos || lf + 1 == text.size();
    };
    if (edit.before.empty() || !isLine(edit.before) || !isLine(edit.after) || edit.offset < next)
      return Fail(why, "the changed hosts lines overlap or are not lines");
    next = edit.offset + edit.after.size();
    edits.push_back(std::move(edit));
  }
  return true;
}

// The target's places and the state before it, as the repairs of its kind leave them.
bool CheckTarget(const StoredChange& change, std::string& why) {
  const JournalTarget& target = change.target;
  const JournalState& before = change.before;
  const bool registry = target.kind == Kind::RegistryValue || target.kind == Kind::RegistryKey;
  if (!target.valuesAfter.empty() && !(target.kind == Kind::RegistryValue && before.exists))
    return Fail(why, "\"values_after\" belongs to a registry value that existed");
  if (!target.hostsEdits.empty() && target.kind != Kind::HostsFile) return Fail(why, "\"hosts_edits\" belongs to the hosts file");
  if (target.nativeView && !(registry || target.kind == Kind::File)) return Fail(why, "\"native_view\" belongs to the registry and files");
  if (before.type != 0 && target.kind != Kind::RegistryValue) return Fail(why, "a state's type belongs to a registry value");
  const bool noName = target.kind != Kind::RegistryValue && target.kind != Kind::Certificate && target.kind != Kind::Installer;
  if (noName && !target.name.empty()) return Fail(why, "\"name\" belongs to registry values, certificates and installers");
  std::string root;
  std::vector<std::string_view> path;
  switch (target.kind) {
    case Kind::RegistryValue:
    case Kind::RegistryKey: {
      if (!SplitRegistryName(target.location, root, path)) return Fail(why, "the registry key " + target.location + " is not one a repair writes");
      if (target.kind == Kind::RegistryKey && !IsWholeKeyRepairs(root, path))
        return Fail(why, "no repair rewrites the whole key " + target.location);
      if (!target.createdKey.empty() && !IsCreatedKeyOf(target.createdKey, target.location, 2))
        return Fail(why, "the created key " + target.createdKey + " is not the key's own");
      if (target.kind == Kind::RegistryKey) {
        if (before.exists && !IsKeyContents(json::parse(before.data, nullptr, false), 0))
          return Fail(why, "the key's contents before are damaged");
      } else if (target.name.size() > kMaxValueName || (before.exists && (before.type > Platform::REG_QWORD || before.data.size() > kMaxValueBytes))) {
        return Fail(why, "the registry value's name or its state before is out of range");
      }
      if (!before.exists && !before.data.empty()) return Fail(why, "an absent registry target holds data");
      return true;
    }
    case Kind::File:
      if (!IsDrivePath(target.location)) return Fail(why, "the file " + target.location + " is not a path on a drive of the machine");
      if (before.exists ? !IsDigest(before.data) : !before.data.empty())
        return Fail(why, "the kept file's name is not a SHA-1 digest");
      break;
    case Kind::HostsFile:
      if (!target.location.empty() || !before.exists || !IsDigest(before.data) || target.hostsEdits.empty())
        return Fail(why, "the hosts file's change is not a digest and its changed lines");
      break;
    case Kind::Certificate:
      if (!IsCarriedCertificate(target.location, target.name))
        return Fail(why, "the certificate is not one of the chain the program adds, in its store");
      if (before.exists || !before.data.empty()) return Fail(why, "a repair only adds certificates");
      if (!target.createdKey.empty() &&
          !IsCreatedKeyOf(target.createdKey, "HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\" + target.location, 3))
        return Fail(why, "the created key " + target.createdKey + " is not the store's");
      return true;
    case Kind::TrustedSite:
      // The zone a repair moved the site out of: the intranet, the Internet or the restricted sites.
      if (target.location.empty() || target.location.size() > kMaxAddress || HasControl(target.location))
        return Fail(why, "the site's address is empty, too long or holds control characters");
      if (before.exists || (before.data != "1" && before.data != "3" && before.data != "4"))
        return Fail(why, "the zone before, " + before.data + ", is not one a repair moves a site out of");
      break;
    case Kind::Service:
      if (target.location.empty() || target.location.size() > 256 * 3 || HasControl(target.location) ||
          target.location.find_first_of("/\\") != std::string::npos)
        return Fail(why, "the service's name is not one");
      if (before.exists || before.data.size() != 1 || before.data[0] < '0' || before.data[0] > '7')
        return Fail(why, "the service's state before is not one a repair starts from");
      break;
    case Kind::Installer:
      if (target.location.empty() || target.location.size() > kMaxAddress || target.name.size() > 32767 * 3 ||
          before.exists || !before.data.empty())
        return Fail(why, "the installer's address, command or state is out of range");
      break;
  }
  if (!target.createdKey.empty()) return Fail(why, "\"created_key\" belongs to the registry and certificates");
  return true;
}

bool ParseChange(const std::string& text, StoredChange& change, std::string& why) {
  const json in = json::parse(text, nullptr, false);
  if (!Members(in, {"kind", "location", "name", "before"},
               {"created_key", "native_view", "values_after", "hosts_edits", "after_digest", "after"}, why))
    return false;
  const auto kind = std::find_if(std::begin(kKindNames), std::end(kKindNames), [&](const auto& entry) {
    return in["kind"].is_string() && in["kind"].get_ref<const std::string&>() == entry.second;
  });
  if (kind == std::end(kKindNames)) return Fail(why, "\"kind\" is not a kind of target the repairs change");
  JournalTarget& target = change.target;
  target.kind = kind->first;
  if (!String(in, "location", kMaxAddress, target.location, why) || !String(in, "name", 1 << 20, target.name, why) ||
      !String(in, "created_key", kMaxAddress, target.createdKey, why) || !Boolean(in, "native_view", target.nativeView, why) ||
      !String(in, "after_digest", 40, change.afterDigest, why) || !String(in, "after", kMaxWords, change.afterText, why))
    return false;
  if (in.contains("values_after")) {
    const json& list = in["values_after"];
    if (!list.is_array()) return Fail(why, "\"values_after\" is not a list");
    for (const json& name : list) {
      if (!name.is_string() || name.get_ref<const std::string&>().size() > kMaxValueName)
        return Fail(why, "\"values_after\" holds something other than value names");
      target.valuesAfter.push_back(name.get<std::string>());
    }
  }
  if (in.contains("hosts_edits") && !ParseHostsEdits(in["hosts_edits"], target.hostsEdits, why)) return false;
  if (in.contains("after_digest") != in.contains("after") || (in.contains("after_digest") && !IsDigest(change.afterDigest)))
    return Fail(why, "the state after is not a SHA-1 digest with its words");
  const json& before = in["before"];
  uint64_t type = 0;
  if (!Members(before, {"exists", "type", "data"}, {}, why) || !Boolean(before, "exists", change.before.exists, why) ||
      !Unsigned(before["type"], 0xFFFFFFFF, type) || !Hex(before["data"], 64 << 20, change.before.data))
    return Fail(why, "the state before: " + (why.empty() ? std::string("a field of the wrong type") : why));
  change.before.type = static_cast<uint32_t>(type);
  return CheckTarget(change, why);
}

}  // namespace

std::string HeaderText(const std::string& time, const std::string& row, bool complete) {
  // The row is an item's name from the bank's document, which may not be UTF-8.
  return json{{"time", time}, {"row", Platform::VisibleUtf8(row)}, {"complete", complete}}.dump();
}

std::string ChangeText(const StoredChange& change) {
  const JournalTarget& target = change.target;
  json out = {{"kind", KindName(target.kind)}, {"location", target.location}, {"name", target.name},
              {"before", StateJson(change.before)}};
  if (!target.createdKey.empty()) out["created_key"] = target.createdKey;
  if (target.nativeView) out["native_view"] = true;
  if (!target.valuesAfter.empty()) out["values_after"] = target.valuesAfter;
  if (!target.hostsEdits.empty()) {
    json edits = json::array();
    for (const HostsEdit& edit : target.hostsEdits)
      edits.push_back({edit.offset, edit.line, Platform::HexEncode(edit.before), Platform::HexEncode(edit.after)});
    out["hosts_edits"] = std::move(edits);
  }
  if (!change.afterDigest.empty()) {
    out["after_digest"] = change.afterDigest;
    out["after"] = change.afterText;
  }
  // Text from the machine (a value's name, a hosts line in the data) need not be UTF-8: it is kept, not
  // refused, since every byte of it is hexadecimal or escaped by the JSON writer's replacement.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

StoredRecord ParseStoredRecord(const Platform::JournalStoreRecord& stored) {
  StoredRecord record;
  record.number = stored.number;
  std::string why;
  const json header = stored.texts.empty() ? json() : json::parse(stored.texts[0], nullptr, false);
  if (!Members(header, {"time", "row", "complete"}, {}, why) || !String(header, "time", 32, record.time, why) ||
      !String(header, "row", 4096, record.row, why) || !Boolean(header, "complete", record.complete, why) ||
      !IsUtcTime(record.time)) {
    record.damaged = "its header: " + (why.empty() ? std::string("the time is not a UTC time") : why);
    return record;
  }
  for (size_t i = 1; i < stored.texts.size(); ++i) {
    StoredChange change;
    if (stored.texts[i].empty()) why = "missing";
    else if (ParseChange(stored.texts[i], change, why)) {
      record.changes.push_back(std::move(change));
      continue;
    }
    record.damaged = "its change " + std::to_string(i) + ": " + why;
    record.changes.clear();
    return record;
  }
  return record;
}

std::string StateDigest(const JournalState& state) {
  return Util::Sha1Hex(std::string(state.exists ? "1:" : "0:") + std::to_string(state.type) + ":" + state.data);
}

}  // namespace Kestrilon::Assistant
