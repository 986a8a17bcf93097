// The repair journal's store on Windows: made where only the administrators and the system may write
// (the undo runs with an administrator's rights and does what the records say), and refused, with a
// reason, while anyone else may write, own or empty its folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/journal/journal.h"
#include "support/systems.h"
#include "support/temp_machine.h"
#include "platform/win32_known_folders.h"

#include <aclapi.h>
#include <sddl.h>

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;
using namespace Platform;

fs::path ProgramDataFolder() { return KnownFolderPath(FOLDERID_ProgramData, CSIDL_COMMON_APPDATA, false); }
fs::path JournalFolder() { return ProgramDataFolder() / L"Kestrilon" / L"Journal"; }

// The folder's owner and access list in the system's own notation ("O:BAD:PAI(A;OICI;FA;;;SY)...").
std::wstring Rights(const fs::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return L"(unreadable)";
  wchar_t* text = nullptr;
  std::wstring rights;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
    rights = text;
  ::LocalFree(text);
  ::LocalFree(descriptor);
  return rights;
}

// Gives the folder the owner or access list of `sddl`; false when the system refuses.
bool SetRights(const fs::path& folder, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  const SECURITY_INFORMATION what = (present ? DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION : 0) |
                                    (owner ? OWNER_SECURITY_INFORMATION : 0);
  std::wstring name = folder.wstring();
  const DWORD set = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, owner, nullptr, present ? dacl : nullptr, nullptr);
  ::LocalFree(descriptor);
  return set == ERROR_SUCCESS;
}

// Wine keeps no security descriptor on a file (it makes one up from the Unix owner and mode), so the
// folders' rights are shown on Windows itself only; under Wine the store is used as made.
TEST(JournalStore, TheFolderIsTheAdministratorsAndTheSystemsAlone) {
  TempMachine machine;  // what the test adds to the program data folder goes with it
  ASSERT_EQ(JournalStoreProblem(), "");
  ASSERT_EQ(AddJournalRecord("first"), 1u) << JournalStoreProblem();
  ASSERT_TRUE(SetJournalText(1, 1, "second"));
  if (!RunningUnderWine()) {
    const std::wstring expected = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
    EXPECT_EQ(Rights(JournalFolder()), expected);
    EXPECT_EQ(Rights(JournalFolder().parent_path()), expected);
  }
  ASSERT_EQ(ReadJournalRecords().size(), 1u);
  EXPECT_EQ(ReadJournalRecords()[0].texts, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(RemoveJournalRecord(1));
  EXPECT_FALSE(fs::exists(JournalFolder())) << "the last record takes the folder with it";
}

TEST(JournalStore, AFolderAnyoneElseMayWriteIsRefused) {
  KESTRILON_SKIP_UNDER_WINE("Wine keeps no security descriptor on a folder, so none can be given one that lets "
                            "anyone else write it (and every program Wine runs has the same administrator's token)");
  const struct {
    const char* what;
    bool parent;          // the change is made to the folder above the journal's
    const wchar_t* sddl;  // what the folder gets
    const char* said;     // part of the reason given
  } cases[] = {
      {"the users may write it", false, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", "may be written by"},
      {"everyone may change its rights", false, L"D:P(A;;FA;;;BA)(A;;WD;;;WD)", "may be written by"},
      {"its records would let the users write them", false, L"D:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", "may be written by"},
      {"it has no access list at all", false, L"D:NO_ACCESS_CONTROL", "may be written by everyone"},
      {"a user owns it", false, L"O:BU", "is owned by"},
      {"the users may empty the folder above", true, L"D:P(A;OICI;FA;;;BA)(A;;0x40;;;BU)", "may be written by"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine machine;
    ASSERT_EQ(AddJournalRecord("first"), 1u);
    const fs::path folder = c.parent ? JournalFolder().parent_path() : JournalFolder();
    if (!SetRights(folder, c.sddl)) {
      std::printf("skipped case %s: the system refuses to give the folder %ls\n", c.what, c.sddl);
      continue;
    }
    const std::string problem = JournalStoreProblem();
    EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    EXPECT_NE(problem.find("Kestrilon"), std::string::npos) << problem;
    EXPECT_EQ(AddJournalRecord("second"), 0u);
    EXPECT_FALSE(SetJournalText(1, 1, "second"));
    EXPECT_TRUE(ReadJournalRecords().empty());
    EXPECT_TRUE(JournalFilesFolder().empty());
    SetRights(folder, L"O:BAD:P(A;OICI;FA;;;BA)");  // so that the machine's clean-up may remove it
  }
}

}  // namespace
}  // namespace Kestrilon::Testing
