#pragma once
// Where the repair journal keeps its records on the machine: numbered records, each an ordered list of
// texts (the engine decides what they say). Every write is one durable step of its own, so a process
// killed between two writes leaves every text written before it, and the record readable.
//
// The machine image keeps them in its registry, under HKLM\SOFTWARE\Kestrilon\Journal\<number>; the
// key goes again when its last record does, so a journal undone to its start leaves no trace. Files a
// repair replaced are kept whole in the journal's file folder (the image's "journal-files").
//
// On Windows the undo runs with an administrator's rights, so the records are kept where only the
// administrators and the system may write: %ProgramData%\Kestrilon\Journal, made with such an access list
// and checked at every use. A folder anyone else may write (or own) is refused, and the journal is not used.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrilon::Platform {

struct JournalStoreRecord {
  uint32_t number = 0;
  std::vector<std::string> texts;  // in the order of their indices; a text never written is empty
};

// A new record after every existing one, holding `first` as its text 0: its number, 0 on failure.
uint32_t AddJournalRecord(std::string_view first);
// Writes (or rewrites) the record's text `index`; false on failure.
bool SetJournalText(uint32_t number, uint32_t index, std::string_view text);
// Every record, oldest (lowest number) first.
std::vector<JournalStoreRecord> ReadJournalRecords();
// Removes the record's text `index` (its last: the texts stay numbered without gaps); false on failure.
bool RemoveJournalText(uint32_t number, uint32_t index);
// Removes a record; false when it could not be removed (a record that is not there counts as removed).
// With the last record the kept files go too.
bool RemoveJournalRecord(uint32_t number);

// Why the journal's store cannot be used (its folder may be written by others than the administrators and
// the system); empty when it can. Every function above fails while this is not empty.
std::string JournalStoreProblem();

// Where the journal keeps the files repairs replaced (a host path; created by whoever writes there);
// empty when there is none.
std::filesystem::path JournalFilesFolder();

}  // namespace Kestrilon::Platform
