// The user's folders, and the single-instance lock that lives in one: never a shared folder, never
// another user's folder or a link there.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/status.h"
#include "platform/sync/sync.h"
#include "platform/userfolders/userfolders.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class UserFoldersTest : public ::testing::Test {
 protected:
  Testing::TempDir temp_{"kestrilon-user-folders"};
  Testing::ScopedEnvironment environment_;
};

TEST_F(UserFoldersTest, TheHomeFolderComesFromThePasswordDatabaseWithoutAnAbsoluteHome) {
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    environment_.Set("HOME", home);
    EXPECT_EQ(HomeFolder(), fs::path(entry->pw_dir)) << (home ? home : "(unset)");
  }
  environment_.Set("HOME", temp_.Path().c_str());
  EXPECT_EQ(HomeFolder(), temp_.Path());
  environment_.Set("XDG_STATE_HOME", "relative/state");  // not absolute: not an XDG base folder
  EXPECT_EQ(UserBaseFolder("XDG_STATE_HOME", ".local/state"), temp_.Path() / ".local/state");
  environment_.Set("XDG_STATE_HOME", (temp_ / "state").c_str());
  EXPECT_EQ(UserBaseFolder("XDG_STATE_HOME", ".local/state"), temp_ / "state");
}

TEST_F(UserFoldersTest, PrivateFoldersAreMadeForThisUserAloneAndNoOtherIsUsed) {
  const fs::path made = temp_ / "base" / "kestrilon";
  ::umask(022);
  ASSERT_TRUE(MakePrivateFolder(made));
  EXPECT_EQ(ModeOf(temp_ / "base"), 0700u);
  EXPECT_EQ(ModeOf(made), 0700u);
  EXPECT_TRUE(MakePrivateFolder(made));  // there already

  fs::create_directories(temp_ / "elsewhere");
  fs::create_symlink(temp_ / "elsewhere", temp_ / "link");
  EXPECT_FALSE(MakePrivateFolder(temp_ / "link"));
  EXPECT_FALSE(MakePrivateFolder("relative/folder"));
  std::ofstream(temp_ / "file") << "x";
  EXPECT_FALSE(MakePrivateFolder(temp_ / "file"));
  if (::geteuid() == 0) {  // a folder another user made first
    fs::create_directories(temp_ / "foreign");
    ASSERT_EQ(::chown((temp_ / "foreign").c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_FALSE(MakePrivateFolder(temp_ / "foreign"));
    EXPECT_FALSE(IsOwnFolder(temp_ / "foreign"));
  }
}

// Without a runtime folder of this user's, the single-instance lock goes to the user's state folder, not
// to a name in /tmp that another user could take first (the program would then end at once).
TEST_F(UserFoldersTest, TheLockWithoutARuntimeFolderIsInTheUsersOwnFolder) {
  const std::string name = "kestrilon-test-lock";
  environment_.Set("HOME", temp_.Path().c_str());
  environment_.Set("XDG_STATE_HOME", nullptr);
  environment_.Set("XDG_RUNTIME_DIR", nullptr);
  const fs::path own = temp_ / ".local" / "state" / "kestrilon" / name;
  EXPECT_EQ(NamedMutex::LockFilePath(name), own);
  NamedMutex lock;
  EXPECT_EQ(lock.Create(name), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(own.parent_path()), 0700u);
  lock.Close();

  if (::geteuid() == 0) {  // a runtime folder of another user's is not this user's session: no lock there
    fs::create_directories(temp_ / "runtime");
    ASSERT_EQ(::chown((temp_ / "runtime").c_str(), kOtherUser, kOtherUser), 0);
    environment_.Set("XDG_RUNTIME_DIR", (temp_ / "runtime").c_str());
    NamedMutex foreign;
    EXPECT_EQ(foreign.Create(name), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_empty(temp_ / "runtime"));
  }

  // A link in place of the lock file is not followed.
  fs::create_directories(temp_ / "mine");
  environment_.Set("XDG_RUNTIME_DIR", (temp_ / "mine").c_str());
  fs::create_symlink(temp_ / "target", temp_ / "mine" / name);
  NamedMutex linked;
  EXPECT_EQ(linked.Create(name), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(temp_ / "target"));
}

}  // namespace
}  // namespace Kestrilon::Platform
