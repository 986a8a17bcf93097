#pragma once
// Where the repair journal keeps its records on the machine: numbered records, each an ordered list of
// texts (the engine decides what they say). Every write is one durable step of its own, so a process
// killed between two writes leaves every text written before it, and the record readable.
//
// The machine image keeps them in its registry, under HKLM\SOFTWARE\Kestrilon\Journal\<number>; the
// key goes again when its last record does, so a journal undone to its start leaves no trace. Files a
// repair replaced are kept whole in the journal's file folder (the image's "journal-files").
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
// Removes a record; false when it could not be removed (a record that is not there counts as removed).
// With the last record the kept files go too.
bool RemoveJournalRecord(uint32_t number);

// Where the journal keeps the files repairs replaced (a host path; created by whoever writes there);
// empty when there is none.
std::filesystem::path JournalFilesFolder();

}  // namespace Kestrilon::Platform
