// The repair journal's store over the image's registry: one key per record, one REG_SZ value per text.
// Each value written is one registry transaction, so nothing written before a crash is lost.
#include <cstdio>
#include <string>

#include "platform/journal/journal.h"
#include "platform/machine/machine_image.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

// Three names for one place: kJournalPath must stay kParentPath and kJournalName joined, because
// records are opened by the full path while the journal's key is deleted through its parent by
// name.
constexpr std::u16string_view kParentPath = u"SOFTWARE\\Kestrilon";
constexpr std::u16string_view kJournalName = u"Journal";
constexpr std::u16string_view kJournalPath = u"SOFTWARE\\Kestrilon\\Journal";
// Set in the journal's key when creating it created its parent too, so removing the last record
// removes both and the registry is as it was.
constexpr std::u16string_view kCreatedParent = u"CreatedParent";

// Zero-pads to `width` digits so that name order matches number order: 5 at width 8 gives
// "00000005". Wider numbers are not cut, so 123456789 gives nine digits, which ParseNumber still
// accepts.
std::u16string Padded(uint32_t number, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*u", width, number);
  return ToUtf16(text);
}
std::u16string RecordName(uint32_t number) { return Padded(number, 8); }
std::u16string TextName(uint32_t index) { return Padded(index, 4); }

// Accepts one to nine decimal digits only, so the largest value, 999999999, fits in uint32_t
// without wrapping; any other name is rejected and the caller skips it.
bool ParseNumber(std::u16string_view name, uint32_t& number) {
  if (name.empty() || name.size() > 9) return false;
  number = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    number = number * 10 + (c - u'0');
  }
  return true;
}

int32_t OpenJournal(uint32_t access, RegistryKey& journal) {
  return RegistryKey::Open(HKEY_LOCAL_MACHINE, kJournalPath, access, journal);
}

std::vector<uint32_t> RecordNumbers(const RegistryKey& journal) {
  std::vector<uint32_t> numbers;
  std::u16string name;
  // Enumeration ends at the first index EnumKey does not answer with success, and subkeys with
  // non-numeric names are left out of the list.
  for (uint32_t i = 0; journal.EnumKey(i, name) == ERROR_SUCCESS; ++i) {
    uint32_t number = 0;
    if (ParseNumber(name, number)) numbers.push_back(number);
  }
  return numbers;  // EnumKey sorts the padded names, so the numbers are in order
}

}  // namespace

uint32_t AddJournalRecord(std::string_view first) {
  RegistryKey journal;
  // When the journal's key cannot be opened it is made. parentCreated records whether this call
  // made SOFTWARE\Kestrilon, and only then is the CreatedParent mark set, so RemoveJournalRecord
  // deletes only a parent the journal added.
  if (OpenJournal(KEY_ALL_ACCESS, journal) != ERROR_SUCCESS) {
    RegistryKey parent;
    bool parentCreated = false;
    if (RegistryKey::Create(HKEY_LOCAL_MACHINE, kParentPath, KEY_ALL_ACCESS, parent, &parentCreated) != ERROR_SUCCESS ||
        parent.CreateSubKey(kJournalName, KEY_ALL_ACCESS, journal) != ERROR_SUCCESS)
      return 0;
    if (parentCreated && journal.SetDword(kCreatedParent, 1) != ERROR_SUCCESS) return 0;
  }
  const std::vector<uint32_t> numbers = RecordNumbers(journal);
  // One past the highest: with records 3 and 7 the new one is 8, and an empty journal starts at 1.
  // Names hold at most nine digits, so this cannot wrap, and 0 stays free to mean failure.
  const uint32_t number = numbers.empty() ? 1 : numbers.back() + 1;
  RegistryKey record;
  if (journal.CreateSubKey(RecordName(number), KEY_ALL_ACCESS, record) != ERROR_SUCCESS) return 0;
  if (record.SetString(TextName(0), ToUtf16(first)) != ERROR_SUCCESS) return 0;
  return number;
}

bool SetJournalText(uint32_t number, uint32_t index, std::string_view text) {
  RegistryKey record;
  // Opens by full path without creating, so a text can only go into a record AddJournalRecord
  // made; a missing record gives false.
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, std::u16string(kJournalPath) + u"\\" + RecordName(number),
                        KEY_ALL_ACCESS, record) != ERROR_SUCCESS)
    return false;
  return record.SetString(TextName(index), ToUtf16(text)) == ERROR_SUCCESS;
}

bool RemoveJournalText(uint32_t number, uint32_t index) {
  RegistryKey record;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, std::u16string(kJournalPath) + u"\\" + RecordName(number),
                        KEY_ALL_ACCESS, record) != ERROR_SUCCESS)
    return false;
  const int32_t removed = record.DeleteValue(TextName(index));
  // A value already absent counts as removed, so repeating the call still succeeds.
  return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

std::vector<JournalStoreRecord> ReadJournalRecords() {
  std::vector<JournalStoreRecord> records;
  RegistryKey journal;
  if (OpenJournal(KEY_READ, journal) != ERROR_SUCCESS) return records;
  for (uint32_t number : RecordNumbers(journal)) {
    RegistryKey key;
    if (journal.OpenSubKey(RecordName(number), KEY_READ, key) != ERROR_SUCCESS) continue;
    JournalStoreRecord record{number, {}};
    std::u16string name;
    for (uint32_t i = 0; key.EnumValue(i, name, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
      uint32_t index = 0;
      std::u16string text;
      // Value names that are not numbers, are above 100000 or cannot be read as strings are
      // skipped; the cap bounds the resize below.
      if (!ParseNumber(name, index) || index > 100000 || key.GetString(name, text) != ERROR_SUCCESS) continue;
      // Each text sits at its index and gaps stay empty: values 0000 and 0003 give four texts, the
      // middle two empty strings.
      if (record.texts.size() <= index) record.texts.resize(index + 1);
      record.texts[index] = ToUtf8(text);
    }
    records.push_back(std::move(record));
  }
  return records;
}

bool RemoveJournalRecord(uint32_t number) {
  RegistryKey journal;
  const int32_t opened = OpenJournal(KEY_ALL_ACCESS, journal);
  // No journal key means nothing to remove, which counts as success.
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  const int32_t removed = journal.DeleteTree(RecordName(number));
  if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return false;
  // Other records remain, so the files folder and the journal's key stay.
  if (!RecordNumbers(journal).empty()) return true;
  if (const std::filesystem::path files = JournalFilesFolder(); !files.empty()) {
    std::error_code error;
    std::filesystem::remove_all(files, error);
  }
  // The last record went: so does the journal's key, and the parent it created.
  uint32_t createdParent = 0;
  // Read before the key is deleted; if the value is absent createdParent stays 0 and the parent is
  // kept.
  journal.GetDword(kCreatedParent, createdParent);
  journal.Close();
  RegistryKey parent;
  // From here every outcome returns true, because the record itself is already gone.
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, kParentPath, KEY_ALL_ACCESS, parent) != ERROR_SUCCESS) return true;
  if (parent.DeleteTree(kJournalName) != ERROR_SUCCESS) return true;
  // Both start at 1 so the parent is kept unless QueryInfo reports it empty; it is removed only
  // when the journal created it and nothing else now lives in it.
  uint32_t subKeys = 1, values = 1;
  if (createdParent != 0 && parent.QueryInfo(&subKeys, &values) == ERROR_SUCCESS && subKeys == 0 && values == 0) {
    parent.Close();
    RegistryKey software;
    if (RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_ALL_ACCESS, software) == ERROR_SUCCESS)
      software.DeleteSubKey(u"Kestrilon");
  }
  return true;
}

// The image is the user's own: its registry needs no further check.
std::string JournalStoreProblem() { return MachineImage::Current().IsOpen() ? std::string() : "no machine image is open"; }

// Kept files live under journal-files in the open image's root; with no image the path is empty,
// which RemoveJournalRecord checks before removing anything.
std::filesystem::path JournalFilesFolder() {
  const MachineImage& image = MachineImage::Current();
  return image.IsOpen() ? image.Root() / "journal-files" : std::filesystem::path();
}

}  // namespace Kestrilon::Platform
