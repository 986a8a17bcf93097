#pragma once
// Private to engine/: how a repair tells the journal what it is about to change. Every change a Fix path
// makes goes through RecordChange with the target it touches: the journal writes the target's state
// before the change, lets the change run, and writes the state it left, so that the record can be
// undone and an undo can tell whether something else changed the target since.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/hosts_text.h"
#include "platform/journal/journal.h"
#include "platform/registry/registry.h"

namespace Kestrilon::Assistant {

// What one change touches.
struct JournalTarget {
  enum class Kind {
    RegistryValue,  // location: the key ("HKEY_LOCAL_MACHINE\SOFTWARE\X"); name: the value
    RegistryKey,    // location: the key; the whole key with its values and sub-keys
    File,           // location: the Windows path
    HostsFile,      // the system's hosts file, written the way the host item writes it
    Certificate,    // location: the store ("ROOT"); name: the certificate's DER as hexadecimal
    TrustedSite,    // location: the address whose zone mapping changes
    Service,        // location: the service's name; the state kept is whether it runs
    Installer,      // location: the installer's address, name: its command; never undone
  };
  Kind kind = Kind::RegistryValue;
  std::string location;
  std::string name;
  // Registry targets and certificates (their store's key): the first key of the path that did not exist
  // before the change (it and the keys below it are removed again by an undo); empty when the whole path
  // existed.
  std::string createdKey;
  // Registry targets: reached through the 64-bit view (KEY_WOW64_64KEY); files: with the file-system
  // redirection off. The undo runs in the same program on the same machine, so the same path and view
  // reach the same key or file.
  bool nativeView = false;
  // A registry value that existed: the values after it in its key, in their order, so that a value the
  // repair deleted goes back to its place (an export lists values in the order they were written).
  std::vector<std::string> valuesAfter;
  // The hosts file: the lines the repair changed (the file itself is kept as its digest).
  std::vector<HostsEdit> hostsEdits;
};

// The target's state, as the journal compares and restores it.
struct JournalState {
  bool exists = false;
  uint32_t type = 0;  // a registry value's kind
  std::string data;   // value bytes, a file's SHA-1, the hosts file's SHA-1, a key's contents, a zone number
  std::string unreadable;  // why the state could not be read (nothing else is then known); empty when it was
  bool operator==(const JournalState&) const = default;
};

// Targets of the registry: the value or key `subKey` of `root` as opened with `access` (its view).
JournalTarget RegistryValueTarget(Platform::RegistryRoot root, std::u16string_view subKey, uint32_t access,
                                  std::u16string_view valueName);
JournalTarget RegistryKeyTarget(Platform::RegistryRoot root, std::u16string_view subKey, uint32_t access);

// Runs `change` with its target recorded in the open journal record (opening one for the change alone
// when none is open). When the journal cannot record the state before, nothing is changed: -2. A change
// that leaves its target as it found it (a repair that failed) leaves nothing in the journal.
int32_t RecordChange(const JournalTarget& target, const std::function<int32_t()>& change);

// ---- What the journal does with each kind of target (journal_targets.cpp).
JournalState ReadTargetState(const JournalTarget& target);
// Notes what the target needs of the machine as it is before the change: the first key of a registry
// target's path (or a certificate's store) that is missing, and the values after a registry value that
// exists. False, with why, when that cannot be read.
bool NoteTargetBefore(JournalTarget& target, const JournalState& before, std::string& why);
// Keeps what the state does not hold itself (a file's content, in the journal's file folder) so that
// it can be restored; false when it could not be kept.
bool KeepBeforeState(const JournalTarget& target, const JournalState& state);
// Puts the target back in `state`; false, with why, when it could not.
bool RestoreTargetState(const JournalTarget& target, const JournalState& state, std::string& why);
// "HKEY_CURRENT_USER\Software\X value Y", "the hosts file", ...
std::string DescribeTarget(const JournalTarget& target);
// The state for people: "absent", "REG_DWORD 0x00000001 (1)", "zone 3", ...
std::string StateInWords(const JournalTarget& target, const JournalState& state);
// The registry values inside the key the target's change created, as "KEY\NAME" texts (to tell whether
// it holds something the repairs did not write); false when a key below it cannot be read.
bool RegistryValuesUnder(const JournalTarget& target, std::vector<std::string>& values);
// Whether the key the target's change created is there; false when not, or when it cannot be read.
bool CreatedKeyExists(const JournalTarget& target);
// Removes the key the target's change created, with everything below it.
bool RemoveCreatedKey(const JournalTarget& target);

// ---- The journal's texts (repair_journal_schema.cpp). A record's text 0 is its header, every later
// text one change; a record is read against a strict schema, as whoever may write the machine's store
// may have written it: each field of its type and range, only the targets and places a repair produces.
struct StoredChange {
  JournalTarget target;
  JournalState before;
  std::string afterDigest;  // empty: the repair ended before it could say what it left
  std::string afterText;    // the state left, in words (for the journal's listing)
};

struct StoredRecord {
  uint32_t number = 0;
  std::string time;
  std::string row;
  bool complete = false;
  std::vector<StoredChange> changes;
  std::string damaged;  // why the record fails the schema (then nothing of it is used); empty when sound
};

std::string HeaderText(const std::string& time, const std::string& row, bool complete);
std::string ChangeText(const StoredChange& change);
StoredRecord ParseStoredRecord(const Platform::JournalStoreRecord& stored);
// The state after a change is kept as a digest: an undo only compares with it.
std::string StateDigest(const JournalState& state);

}  // namespace Kestrilon::Assistant
