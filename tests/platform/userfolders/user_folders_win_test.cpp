// The user's folders on Windows: the profile and its application-data folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/userfolders/userfolders.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

// An unset variable gives an empty path instead of building a path from a null pointer.
fs::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? fs::path(value) : fs::path();
}

TEST(UserFoldersTest, TheXdgNamesMapToTheProfilesKnownFolders) {
  Testing::TempDir temp;
  // XDG_STATE_HOME is unset and XDG_CONFIG_HOME is relative, so both lookups below must fall back
  // to the profile's known folders; a relative value counts for no more than an unset one.
  Testing::ScopedEnvironment environment({{"XDG_STATE_HOME", nullptr}, {"XDG_CONFIG_HOME", "relative\\config"}});
  EXPECT_TRUE(fs::equivalent(HomeFolder(), FromEnvironment("USERPROFILE")));
  EXPECT_TRUE(fs::equivalent(UserBaseFolder("XDG_STATE_HOME", ".local/state"), FromEnvironment("LOCALAPPDATA")));
  EXPECT_TRUE(fs::equivalent(UserBaseFolder("XDG_CACHE_HOME", ".cache"), FromEnvironment("LOCALAPPDATA")));
  EXPECT_TRUE(fs::equivalent(UserBaseFolder("XDG_CONFIG_HOME", ".config"), FromEnvironment("APPDATA")));
  // A name with no known folder falls back to the home folder joined with the default given.
  EXPECT_EQ(UserBaseFolder("KESTRILON_NO_SUCH_BASE", "elsewhere"), HomeFolder() / "elsewhere");
  environment.Set("XDG_STATE_HOME", temp.Path().string().c_str());  // an absolute one is taken as given
  // Compared with EXPECT_EQ, not equivalent: the absolute value comes back as the very same path.
  EXPECT_EQ(UserBaseFolder("XDG_STATE_HOME", ".local/state"), temp.Path());
}

TEST(UserFoldersTest, PrivateFoldersAreMadeAndOnlyFoldersOfThisUserCount) {
  Testing::TempDir temp;
  const fs::path made = temp / "base" / "kestrilon";
  ASSERT_TRUE(MakePrivateFolder(made));
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_TRUE(MakePrivateFolder(made));  // there already
  EXPECT_TRUE(IsOwnFolder(made));
  EXPECT_FALSE(MakePrivateFolder("relative\\folder"));
  // The relative path is refused before anything is made, so nothing appears under the working
  // directory.
  EXPECT_FALSE(fs::exists("relative"));
  std::ofstream(temp / "file") << "x";
  EXPECT_FALSE(MakePrivateFolder(temp / "file"));
  // IsOwnFolder only checks: it does not create a missing folder.
  EXPECT_FALSE(IsOwnFolder(temp / "missing"));
}

}  // namespace
}  // namespace Kestrilon::Platform
