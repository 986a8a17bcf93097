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
  // Registry targets: the first key of the path that did not exist before the change (it and the keys
  // below it are removed again by an undo); empty when the whole path existed.
  std::string createdKey;
  // Registry targets: reached through the 64-bit view (KEY_WOW64_64KEY); files: with the file-system
  // redirection off. The undo runs in the same program on the same machine, so the same path and view
  // reach the same key or file.
  bool nativeView = false;
  // A registry value that existed: the values after it in its key, in their order, so that a value the
  // repair deleted goes back to its place (an export lists values in the order they were written).
  std::vector<std::string> valuesAfter;
};

// The target's state, as the journal compares and restores it.
struct JournalState {
  bool exists = false;
  uint32_t type = 0;  // a registry value's kind
  std::string data;   // value bytes, a file's SHA-1, the hosts file's bytes, a key's contents, a zone number
  bool operator==(const JournalState&) const = default;
};

// Targets of the registry: the value or key `subKey` of `root` as opened with `access` (its view), and
// the first key of the path that does not exist yet.
JournalTarget RegistryValueTarget(Platform::RegistryRoot root, std::u16string_view subKey, uint32_t access,
                                  std::u16string_view valueName);
JournalTarget RegistryKeyTarget(Platform::RegistryRoot root, std::u16string_view subKey, uint32_t access);

// Runs `change` with its target recorded in the open journal record (opening one for the change alone
// when none is open). When the journal cannot record the state before, nothing is changed: -2.
int32_t RecordChange(const JournalTarget& target, const std::function<int32_t()>& change);

// What the journal does with each kind of target (journal_targets.cpp).
JournalState ReadTargetState(const JournalTarget& target);
// Keeps what the state does not hold itself (a file's content, in the journal's file folder) so that
// it can be restored; false when it could not be kept.
bool KeepBeforeState(const JournalTarget& target, const JournalState& state);
// The names of the values after the target's value in its key, in their order.
std::vector<std::string> RegistryValuesAfter(const JournalTarget& target);
bool RestoreTargetState(const JournalTarget& target, const JournalState& state);
// "HKEY_CURRENT_USER\Software\X value Y", "the hosts file", ...
std::string DescribeTarget(const JournalTarget& target);
// The registry values inside a key, as "KEY\NAME" texts (to tell whether a key the repair created holds
// something it did not write).
std::vector<std::string> RegistryValuesUnder(const JournalTarget& target);
// Removes the key the target's change created, with everything below it.
bool RemoveCreatedKey(const JournalTarget& target);

}  // namespace Kestrilon::Assistant
