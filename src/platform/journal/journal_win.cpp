// The repair journal's store on Windows: the program's data folder (the user's local application data,
// "kestrilon\Journal"), one folder per record and one file per text. Each text is written to a new file
// and renamed over its name with the write carried through to the disk, so a process killed at any point
// leaves every text written before it whole.
#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/fd/fd.h"
#include "platform/journal/journal.h"
#include "platform/userfolders/userfolders.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

fs::path JournalFolder() {
  const fs::path data = UserBaseFolder("XDG_DATA_HOME", ".local/share");
  return data.empty() ? fs::path() : data / "kestrilon" / "Journal";
}

std::string Padded(uint32_t number, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*u", width, number);
  return text;
}
std::string RecordName(uint32_t number) { return Padded(number, 8); }
std::string TextName(uint32_t index) { return Padded(index, 4); }

bool ParseNumber(const std::string& name, uint32_t& number) {
  if (name.empty() || name.size() > 9) return false;
  number = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

// The numbered entries of a folder, in order.
std::vector<uint32_t> Numbers(const fs::path& folder, bool folders) {
  std::vector<uint32_t> numbers;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    uint32_t number = 0;
    if (it->is_directory(error) == folders && ParseNumber(it->path().filename().string(), number))
      numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

bool ReadText(const fs::path& file, std::string& text) {
  UniqueFd fd = OpenForReading(file);
  if (!fd.IsOpen()) return false;
  const int64_t size = FileSize(fd.Get());
  if (size < 0 || size > (64 << 20)) return false;
  text.assign(static_cast<size_t>(size), '\0');
  return ReadFully(fd.Get(), text.data(), text.size()) == text.size();
}

}  // namespace

uint32_t AddJournalRecord(std::string_view first) {
  const fs::path journal = JournalFolder();
  if (journal.empty() || !MakePrivateFolder(journal)) return 0;
  const std::vector<uint32_t> numbers = Numbers(journal, true);
  const uint32_t number = numbers.empty() ? 1 : numbers.back() + 1;
  std::error_code error;
  if (!fs::create_directory(journal / RecordName(number), error)) return 0;
  return SetJournalText(number, 0, first) ? number : 0;
}

bool SetJournalText(uint32_t number, uint32_t index, std::string_view text) {
  const fs::path journal = JournalFolder();
  if (journal.empty()) return false;
  const fs::path record = journal / RecordName(number);
  std::error_code error;
  if (!fs::is_directory(record, error)) return false;
  return WriteFileAtomically(record / TextName(index), text);
}

std::vector<JournalStoreRecord> ReadJournalRecords() {
  std::vector<JournalStoreRecord> records;
  const fs::path journal = JournalFolder();
  if (journal.empty()) return records;
  for (uint32_t number : Numbers(journal, true)) {
    const fs::path folder = journal / RecordName(number);
    JournalStoreRecord record{number, {}};
    for (uint32_t index : Numbers(folder, false)) {
      std::string text;
      if (index > 100000 || !ReadText(folder / TextName(index), text)) continue;
      if (record.texts.size() <= index) record.texts.resize(index + 1);
      record.texts[index] = std::move(text);
    }
    records.push_back(std::move(record));
  }
  return records;
}

bool RemoveJournalRecord(uint32_t number) {
  const fs::path journal = JournalFolder();
  if (journal.empty()) return false;
  std::error_code error;
  fs::remove_all(journal / RecordName(number), error);
  if (error) return false;
  if (!Numbers(journal, true).empty()) return true;
  // The last record went: so do the kept files and the journal's folder.
  fs::remove_all(journal, error);
  return true;
}

std::filesystem::path JournalFilesFolder() {
  const fs::path journal = JournalFolder();
  return journal.empty() ? fs::path() : journal / "Files";
}

}  // namespace Kestrilon::Platform
