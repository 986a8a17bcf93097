// The repair journal's store on Windows: %ProgramData%\Kestrilon\Journal, one folder per record and one
// file per text. Each text is written to a new file and renamed over its name with the write carried
// through to the disk, so a process killed at any point leaves every text written before it whole.
//
// The undo runs with an administrator's rights and does what the records say, so only the
// administrators and the system may write them: the folders are made with an access list of their own
// (no inherited entries; the users may read, for the journal's listing), and at every use the journal's
// folder is checked to have no other owner or writer, and the folder above it no other owner or entry
// that could remove, rename or re-permit what it holds.
#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/fd/fd.h"
#include "platform/journal/journal.h"
#include "platform/win32_known_folders.h"

#include <aclapi.h>
#include <sddl.h>

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

// The system and the administrators may do anything, the users read and list (0x1200A9: read and
// execute); nothing is inherited from the folder above. Records made inside inherit the same.
constexpr wchar_t kFolderSddl[] = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200A9;;;BU)";

// Memory the security functions hand out (LocalAlloc), freed when the owner goes.
class LocalMemory {
 public:
  LocalMemory() = default;
  ~LocalMemory() {
    if (memory_) ::LocalFree(memory_);
  }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  void** Out() { return &memory_; }
  void* Get() const { return memory_; }

 private:
  void* memory_ = nullptr;
};

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// "BUILTIN\Users (S-1-5-32-545)", or the SID alone when it names no account.
std::string SidText(PSID sid) {
  std::string text;
  LocalMemory string;
  if (::ConvertSidToStringSidW(sid, reinterpret_cast<wchar_t**>(string.Out())))
    text = Narrow(static_cast<const wchar_t*>(string.Get()));
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
    text = (domainSize ? Narrow(domain) + "\\" : std::string()) + Narrow(name) + " (" + text + ")";
  return text;
}

bool IsTrusted(PSID sid) {
  return ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// The rights that let a holder change what a folder holds, or its rights.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                               FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER;
// Those that let a holder of the folder above remove, rename or re-permit what it holds.
constexpr DWORD kReplaceRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// Why the folder may not hold the journal: its owner is not trusted, or its access list lets someone
// else have `rights` (inherit-only entries count for the journal's own folder, whose records inherit
// them); empty when it may.
std::string FolderProblem(const fs::path& folder, DWORD rights, bool countInheritOnly) {
  const std::string name = Narrow(folder.wstring());
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return "the repair journal's folder " + name + " is not a folder";
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "the repair journal's folder " + name + " is a link";
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalMemory descriptor;
  const DWORD read = ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                             &dacl, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Out()));
  if (read != ERROR_SUCCESS)
    return "the rights of the repair journal's folder " + name + " cannot be read (error " + std::to_string(read) + ")";
  const std::string refused = ": the journal is not used until an administrator removes the folder";
  if (!owner || !IsTrusted(owner))
    return "the repair journal's folder " + name + " is owned by " + (owner ? SidText(owner) : "no one") +
           ", not by the administrators or the system" + refused;
  if (!dacl) return "the repair journal's folder " + name + " may be written by everyone" + refused;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return "the rights of the repair journal's folder " + name + " cannot be read";
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) && !countInheritOnly) continue;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE: {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        DWORD mask = allowed->Mask;
        ::MapGenericMask(&mask, &mapping);
        PSID sid = &allowed->SidStart;
        if ((mask & rights) && !IsTrusted(sid))
          return "the repair journal's folder " + name + " may be written by " + SidText(sid) +
                 ", not only by the administrators and the system" + refused;
        break;
      }
      case ACCESS_DENIED_ACE_TYPE:
      case SYSTEM_AUDIT_ACE_TYPE:
      case SYSTEM_ALARM_ACE_TYPE:
        break;
      default:  // an entry of a kind not told apart here (object, callback): not trusted
        return "the repair journal's folder " + name + " has an access entry of kind " +
               std::to_string(header->AceType) + refused;
    }
  }
  return {};
}

// Whether the system keeps the security descriptor a folder is given. Wine does not: it makes one up
// from the Unix owner and mode, with the user running it as the owner whatever was set. Nor is there an
// elevation there for the folder's rights to guard: every program Wine runs has the same administrator's
// token, as the same Unix user. So under Wine the folders are used as made.
bool FolderRightsAreKept() {
  using WineVersion = const char*(CDECL*)();
  static const bool wine = SystemFunction<WineVersion>(L"ntdll.dll", "wine_get_version") != nullptr;
  return !wine;
}

bool MakeFolder(const fs::path& folder) {
  LocalMemory descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSddl, SDDL_REVISION_1,
                                                              reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Out()), nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.Get(), FALSE};
  if (!::CreateDirectoryW(folder.c_str(), &attributes)) return ::GetLastError() == ERROR_ALREADY_EXISTS;
  // The owner and access list are set again on the new folder, so that it has them whatever owner the
  // system gives what a process makes (the check that follows refuses a folder without them).
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor.Get(), &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(descriptor.Get(), &present, &dacl, &defaulted))
    return false;
  std::wstring name = folder.wstring();
  const DWORD set = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                PROTECTED_DACL_SECURITY_INFORMATION,
                                            owner, nullptr, dacl, nullptr);
  if (set != ERROR_SUCCESS) ::SetLastError(set);
  return set == ERROR_SUCCESS;
}

// The journal's folder, checked; made first (with the folder above it) when `make`. Empty, with the
// reason in `problem` when there is one, when it cannot be used or (not made) is not there.
fs::path JournalFolder(bool make, std::string* problem = nullptr) {
  std::string ignored;
  std::string& why = problem ? *problem : ignored;
  why.clear();
  const fs::path data = KnownFolderPath(FOLDERID_ProgramData, CSIDL_COMMON_APPDATA, false);
  if (data.empty()) {
    why = "Windows names no program data folder";
    return {};
  }
  const fs::path parent = data / L"Kestrilon";
  const fs::path journal = parent / L"Journal";
  for (const fs::path& folder : {parent, journal}) {
    if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (!make) return {};
      if (!MakeFolder(folder)) {
        why = "the repair journal's folder " + Narrow(folder.wstring()) + " cannot be made (error " +
              std::to_string(::GetLastError()) + "; it needs an administrator's rights)";
        return {};
      }
    }
    if (!FolderRightsAreKept()) continue;
    why = folder == journal ? FolderProblem(folder, kWriteRights, true) : FolderProblem(folder, kReplaceRights, false);
    if (!why.empty()) return {};
  }
  return journal;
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
  const fs::path journal = JournalFolder(true);
  if (journal.empty()) return 0;
  const std::vector<uint32_t> numbers = Numbers(journal, true);
  const uint32_t number = numbers.empty() ? 1 : numbers.back() + 1;
  std::error_code error;
  if (!fs::create_directory(journal / RecordName(number), error)) return 0;
  return SetJournalText(number, 0, first) ? number : 0;
}

bool SetJournalText(uint32_t number, uint32_t index, std::string_view text) {
  const fs::path journal = JournalFolder(false);
  if (journal.empty()) return false;
  const fs::path record = journal / RecordName(number);
  std::error_code error;
  if (!fs::is_directory(record, error)) return false;
  return WriteFileAtomically(record / TextName(index), text);
}

bool RemoveJournalText(uint32_t number, uint32_t index) {
  const fs::path journal = JournalFolder(false);
  if (journal.empty()) return false;
  std::error_code error;
  fs::remove(journal / RecordName(number) / TextName(index), error);
  return !error;
}

std::vector<JournalStoreRecord> ReadJournalRecords() {
  std::vector<JournalStoreRecord> records;
  const fs::path journal = JournalFolder(false);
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
  const fs::path journal = JournalFolder(false);
  if (journal.empty()) return JournalStoreProblem().empty();  // no journal: nothing to remove
  std::error_code error;
  fs::remove_all(journal / RecordName(number), error);
  if (error) return false;
  if (!Numbers(journal, true).empty()) return true;
  // The last record went: so do the kept files and the journal's folder.
  fs::remove_all(journal, error);
  return true;
}

std::string JournalStoreProblem() {
  std::string problem;
  JournalFolder(false, &problem);
  return problem;
}

std::filesystem::path JournalFilesFolder() {
  const fs::path journal = JournalFolder(false);
  return journal.empty() ? fs::path() : journal / "Files";
}

}  // namespace Kestrilon::Platform
