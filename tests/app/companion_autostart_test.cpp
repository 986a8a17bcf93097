// The tray companion's autostart entry: written for the user's session when wanted, valid for the
// desktop's validator, its Exec line quoting what needs quoting, and removed when not wanted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/commands.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace Kestrilon::App {
namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CompanionAutostart, EntryFollowsTheWishAndPassesTheValidator) {
  Testing::TempDir dir("kestrilon-autostart");
  Testing::ScopedEnvironment environment({{"XDG_CONFIG_HOME", (dir / "config").string().c_str()}});
  const std::filesystem::path entry = dir / "config" / "autostart" / "org.kestrilon.Assistant.Tray.desktop";
  ASSERT_EQ(CompanionAutostartPath(), entry);

  ASSERT_TRUE(UpdateCompanionAutostart(true, "/opt/my \"bank\" $1/100%/SysTray",
                                       {"kestrilon-assistant", "103", "102", "199", "0"}));
  const std::string text = ReadText(entry);
  EXPECT_NE(text.find("\nExec=\"/opt/my \\\\\"bank\\\\\" \\\\$1/100%%/SysTray\" \"kestrilon-assistant\" \"103\" "
                      "\"102\" \"199\" \"0\"\n"),
            std::string::npos)
      << text;
  if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
  }

  // Asked again, the entry is replaced whole; not wanted, it goes (and going twice is no failure).
  ASSERT_TRUE(UpdateCompanionAutostart(true, "/usr/lib/kestrilon/SysTray", {"kestrilon-assistant"}));
  EXPECT_NE(ReadText(entry).find("\nExec=\"/usr/lib/kestrilon/SysTray\" \"kestrilon-assistant\"\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".new"));
  ASSERT_TRUE(UpdateCompanionAutostart(false, "/usr/lib/kestrilon/SysTray", {}));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(UpdateCompanionAutostart(false, "/usr/lib/kestrilon/SysTray", {}));
}

}  // namespace
}  // namespace Kestrilon::App
