// kestrilon-shell: the version answers per profile, the cache repair and open_ie, through the built
// binary over throw-away images (on Windows, over the test run's prefix).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include "platform/inetcache/inetcache.h"
#include "shell_runner.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;

// Each test builds its own TempMachine and passes it to Run, so one test can run over several
// profiles.
class VersionsShellTest : public ::testing::Test {
 protected:
  std::vector<std::string> Run(const TempMachine& machine, const std::string& input,
                               const std::vector<std::string>& environment = {}) {
    // Checks the exit status and returns only the output lines, since these tests compare nothing
    // else.
    ShellRun run = RunShell(BuiltShell(), OnMachine(machine.Root()), input, environment);
    EXPECT_EQ(run.status, 0) << run.errors;
    return run.lines;
  }
  TempDir temp;
};

TEST_F(VersionsShellTest, GetVersionAnswersPerProfile) {
  KESTRILON_SKIP_ON_WINDOWS("the answers per Windows edition need a machine of each; the prefix is one Windows");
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
    // The temporary TempMachine lives until the end of this full expression, which means for the
    // whole of Run.
    const std::vector<std::string> lines =
        Run(TempMachine(c.profile, c.edition), "[\"get_version\",\"sysversion\",\"无\"]\n[\"get_version\",\"ieversion\",\"无\"]\n"
                                             "[\"get_version\",\"IEVERSION\",\"无\"]\n");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         std::string(R"({"result":")") + c.sysversion + R"(","kind":"VT_BSTR"})",
                         std::string(R"({"result":")") + c.ieversion + R"(","kind":"VT_BSTR"})",
                         R"({"result":null,"kind":"VT_EMPTY"})",
                     }));
  }
}

TEST_F(VersionsShellTest, CacheRepairShowsItsMessageOnceAndEmptiesTheCache) {
  const TempMachine machine;
  Platform::NewCacheEntry entry;
  entry.url = u"https://bank.example/index.htm";
  entry.content = "<html/>";
  // The cache must hold at least one entry before the fix, or the empty cache checked afterwards
  // would prove nothing.
  ASSERT_TRUE(Platform::AddUrlCacheEntry(entry));
#ifndef _WIN32  // Windows' TLS session cache is Schannel's own: nothing outside it can add or list sessions
  ASSERT_TRUE(Platform::AddSslSession({u"bank.example", 443}));
#endif

  // do_check comes before do_fix, and both give the same answer. Only the fix shows the message,
  // and it shows it once.
  const std::vector<std::string> lines = Run(machine, "[\"do_check\",\"cache\"]\n[\"do_fix\",\"cache\"]\n");
  const std::string passed = R"({"result":"{ \"type\" : \"cache\", \"result\" : true}","kind":"VT_BSTR"})";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       passed,
                       R"({"message":{"content":"清理结束","instruction":"完成","caption":"Kestrilon 网银助手","icon":1},"answer":1})",
                       passed,
                   }));
  // The fix must leave the URL cache empty.
  EXPECT_TRUE(Platform::ListUrlCacheEntries().empty());
#ifndef _WIN32
  // The fix must also leave the TLS session list empty.
  EXPECT_TRUE(Platform::ListSslSessions().empty());
#endif
}

TEST_F(VersionsShellTest, OpenIeStartsTheBrowserLauncherWithTheAddress) {
#ifdef _WIN32
  KESTRILON_SKIP_ON_WINDOWS("the browser is the desktop's launcher ($BROWSER); Windows opens the address itself");
#else
  const TempMachine machine;
  const fs::path script = temp / "browser.sh", record = temp / "record.txt";
  // The script writes to a .tmp file and then renames it, so the record appears only when
  // complete. The polling below never reads half of it.
  WriteFileText(script, "#!/bin/sh\n{ id -u; printf '[%s]\\n' \"$@\"; } > " + record.string() + ".tmp && mv " +
                            record.string() + ".tmp " + record.string() + "\n");
  ::chmod(script.c_str(), 0755);
  // This process's own user signs in: as root through sudo's variables, otherwise with a display.
  std::vector<std::string> environment = {"BROWSER=" + script.string()};
  // Root signs in through SUDO_UID=0, and other users through a display.
  environment.push_back(::geteuid() == 0 ? "SUDO_UID=0" : "DISPLAY=:99");
  EXPECT_EQ(Run(machine, "[\"open_ie\",\"https://bank.example/\"]\n", environment),
            std::vector<std::string>{R"({"result":null,"kind":"VT_EMPTY"})"});
  // Polls up to 250 × 20 ms = 5 s, because the launcher can finish after the shell has already
  // answered.
  for (int i = 0; i < 250 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The launcher must run as this process's user and get the address as its one argument, shown in
  // brackets.
  EXPECT_EQ(ReadFileText(record), std::to_string(::geteuid()) + "\n[https://bank.example/]\n");
#endif
}

}  // namespace
}  // namespace Kestrilon::Testing
