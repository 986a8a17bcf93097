// kestrilon-shell: the version answers per profile, the cache repair and open_ie, through the built
// binary over throw-away images.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/inetcache/inetcache.h"
#include "platform/machine/machine_image.h"
#include "shell_runner.h"
#include "support/temp_dir.h"

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;

class VersionsShellTest : public ::testing::Test {
 protected:
  fs::path MakeImage(const std::string& profile, const std::string& edition = {}) {
    const fs::path root = temp / (profile + edition);
    std::string error;
    EXPECT_TRUE(Platform::MachineImage::Create(root, profile, false, &error, edition)) << error;
    return root;
  }
  std::vector<std::string> Run(const fs::path& image, const std::string& input,
                               const std::vector<std::string>& environment = {}) {
    ShellRun run = RunShell(BuiltShell(), {"--machine", image.string()}, input, environment);
    EXPECT_EQ(run.status, 0) << run.errors;
    return run.lines;
  }
  TempDir temp;
};

TEST_F(VersionsShellTest, GetVersionAnswersPerProfile) {
  const struct {
    const char* profile;
    const char* edition;
    const char* sysversion;
    const char* ieversion;
  } cases[] = {
      {"win7-x64", "Ultimate", "Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位", "11.0.9600.19507"},
      {"winxp-x86", "", "Microsoft Windows XP  专业版 SP3 (build 2600)", "8.0.6001.18702"},
      {"win10-x64", "", "Windows 10", "11.0.19041.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const std::vector<std::string> lines =
        Run(MakeImage(c.profile, c.edition), "[\"get_version\",\"sysversion\",\"无\"]\n[\"get_version\",\"ieversion\",\"无\"]\n"
                                             "[\"get_version\",\"IEVERSION\",\"无\"]\n");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         std::string(R"({"result":")") + c.sysversion + R"(","kind":"VT_BSTR"})",
                         std::string(R"({"result":")") + c.ieversion + R"(","kind":"VT_BSTR"})",
                         R"({"result":null,"kind":"VT_EMPTY"})",
                     }));
  }
}

TEST_F(VersionsShellTest, CacheRepairShowsItsMessageOnceAndEmptiesTheCache) {
  const fs::path image = MakeImage("win10-x64");
  Platform::MachineImage::UseDirectory(image);
  Platform::NewCacheEntry entry;
  entry.url = u"https://bank.example/index.htm";
  entry.content = "<html/>";
  ASSERT_TRUE(Platform::AddUrlCacheEntry(entry));
  ASSERT_TRUE(Platform::AddSslSession({u"bank.example", 443}));

  const std::vector<std::string> lines = Run(image, "[\"do_check\",\"cache\"]\n[\"do_fix\",\"cache\"]\n");
  const std::string passed = R"({"result":"{ \"type\" : \"cache\", \"result\" : true}","kind":"VT_BSTR"})";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       passed,
                       R"({"message":{"content":"清理结束","instruction":"完成","caption":"Kestrilon 网银助手","icon":1},"answer":1})",
                       passed,
                   }));
  EXPECT_TRUE(Platform::ListUrlCacheEntries().empty());
  EXPECT_TRUE(Platform::ListSslSessions().empty());
}

TEST_F(VersionsShellTest, OpenIeStartsTheBrowserLauncherWithTheAddress) {
  const fs::path image = MakeImage("win10-x64");
  const fs::path script = temp / "browser.sh", record = temp / "record.txt";
  WriteFileText(script, "#!/bin/sh\n{ id -u; printf '[%s]\\n' \"$@\"; } > " + record.string() + ".tmp && mv " +
                            record.string() + ".tmp " + record.string() + "\n");
  ::chmod(script.c_str(), 0755);
  // This process's own user signs in: as root through sudo's variables, otherwise with a display.
  std::vector<std::string> environment = {"BROWSER=" + script.string()};
  environment.push_back(::geteuid() == 0 ? "SUDO_UID=0" : "DISPLAY=:99");
  EXPECT_EQ(Run(image, "[\"open_ie\",\"https://bank.example/\"]\n", environment),
            std::vector<std::string>{R"({"result":null,"kind":"VT_EMPTY"})"});
  for (int i = 0; i < 250 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadFileText(record), std::to_string(::geteuid()) + "\n[https://bank.example/]\n");
}

}  // namespace
}  // namespace Kestrilon::Testing
