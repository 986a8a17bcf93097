// The self-update end to end: a copy of the install folder whose program (kestrilon-shell, the
// program without a window) updates itself from an update record served on loopback, replacing its own
// running file; the program started again finds the record satisfied. On Windows the install folder is
// the prefix's own.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "platform/fs/fs.h"
#ifndef _WIN32
#include "platform/machine/machine_image.h"
#endif
#include "platform/pe/pe.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "shell_runner.h"
#include "support/http_test_server.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"
#include "support/version_note.h"

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string Version(const fs::path& file) {
  Platform::FixedFileInfo info;
  return Platform::ReadFixedFileInfo(file, &info) ? Platform::FileVersionText(info) : "none";
}

std::string NextVersion(const std::string& version) {
  const size_t dot = version.rfind('.');
  return version.substr(0, dot + 1) + std::to_string(std::stoi(version.substr(dot + 1)) + 1);
}

#ifdef _WIN32
// The value where Windows keeps the moves for its next start, which the update's set-aside file joins:
// put back as it was when the test ends.
class PendingMovesKept {
 public:
  PendingMovesKept() {
    if (Platform::RegistryKey::Open(Platform::HKEY_LOCAL_MACHINE, kSessionManager, Platform::KEY_ALL_ACCESS, key_) == 0)
      had_ = key_.QueryValue(kValue, &type_, saved_) == 0;
  }
  ~PendingMovesKept() {
    if (!key_.IsOpen()) return;
    if (had_) key_.SetValue(kValue, type_, saved_.data(), static_cast<uint32_t>(saved_.size()));
    else key_.DeleteValue(kValue);
  }

 private:
  static constexpr std::u16string_view kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  static constexpr std::u16string_view kValue = u"PendingFileRenameOperations";
  Platform::RegistryKey key_;
  bool had_ = false;
  uint32_t type_ = 0;
  std::vector<uint8_t> saved_;
};
#endif

TEST(SelfUpdateShellTest, TheProgramReplacesItsRunningFileAndTheNextStartFindsItCurrent) {
  TempDir temp;
  const TempMachine machine;
  const fs::path image = machine.Root();
  const fs::path assistantFolder = machine.DriveC("Program Files (x86)/Kestrilon/Assistant");
#ifdef _WIN32
  // The install folder is the machine's own.
  ASSERT_FALSE(fs::exists(assistantFolder.parent_path())) << "left by an earlier run";
  const RemovedWithTheTest installed{assistantFolder.parent_path()};
  const PendingMovesKept pendingMoves;
  const fs::path install = assistantFolder;
#else
  // The install folder: a copy of the program; the image's assistant folder is that folder.
  const fs::path install = temp / "install";
  fs::remove(assistantFolder);
  fs::create_directories(install);
  fs::create_directory_symlink(install, assistantFolder);
#endif
  fs::create_directories(install);
  const fs::path program = install / BuiltShell().filename();
  fs::copy_file(BuiltShell(), program);
  const std::string current = Version(program);
  ASSERT_NE(current, "none");
  const std::string next = NextVersion(current);

  // The demo bank's way of offering an update: the program with a newer version note, and a record that
  // asks for that version.
  const fs::path update = temp / "kestrilon-shell.update";
#ifdef _WIN32
  // The built shell is signed, so only its own publisher's update may replace it: the build signs the
  // newer copy (make_next_version).
  fs::copy_file(BuiltShell().parent_path().parent_path() / "tests" / "kestrilon-shell-next-version.exe", update);
  ASSERT_EQ(Version(update), next);
#else
  ASSERT_TRUE(CopyWithVersion(BuiltShell(), update, next));
#endif
  const std::string updateBytes = ReadFileText(update);
  HttpTestServer server;
  server.Route("/kestrilon-shell", [&updateBytes](const TestHttpRequest&, TestHttpResponse& response) {
    response.body = updateBytes;
    response.chunkSize = 256 * 1024;
  });
  server.Route("/config.xml", [&](const TestHttpRequest&, TestHttpResponse& response) {
    response.body = R"(<checkitems><appinfo imperative="false"><detect dtype="file" version=">=)" + next +
                    R"(" remote=")" + server.Url("/kestrilon-shell") +
                    R"(">%ProgramFiles%\Kestrilon\Assistant\)" + program.filename().string() +
                    "</detect></appinfo></checkitems>";
  });
  server.Start();
  ASSERT_NO_FATAL_FAILURE(SetConfigUrl(server.Url("/config.xml")));

  const std::string input = "[\"get_config\"]\n[\"check_update\",true]\n";
  ShellRun first = RunShell(program, OnMachine(image, {"--answer", "yes"}), input);
  ASSERT_EQ(first.status, 0) << first.errors;
  std::vector<std::string> kinds;
  int progressReports = 0;
  for (const std::string& line : first.lines) {
    const json event = json::parse(line);
    if (event.contains("page") && event["page"] == "setProgress") {
      EXPECT_EQ(event["args"][1]["value"], -1);
      ++progressReports;
    } else if (event.contains("ask")) {
      kinds.push_back("ask " + event["ask"]["instruction"].get<std::string>());
    } else if (event.contains("restart")) {
      kinds.push_back("restart");
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"ask 发现更新", "restart"})) << first.errors;
  EXPECT_GT(progressReports, 0);
  // The running file was replaced: the program's path holds the new version, still executable; the
  // old file is gone (Linux replaces a running program in one rename, so nothing is set aside; Windows
  // may set the running file aside, to be deleted at its next start).
  EXPECT_EQ(Version(program), next);
#ifndef _WIN32
  EXPECT_EQ(::access(program.c_str(), X_OK), 0);
  EXPECT_FALSE(fs::exists(install / "kestrilon-shell.old"));
#endif
  EXPECT_FALSE(fs::exists(program.string() + ".download"));

  // The restarted program finds the record satisfied: the up-to-date notice, no update, no restart.
  const size_t downloads = server.Requests().size();
  ShellRun second = RunShell(program, OnMachine(image, {"--answer", "yes"}), input);
  ASSERT_EQ(second.status, 0) << second.errors;
  std::vector<std::string> messages;
  for (const std::string& line : second.lines) {
    const json event = json::parse(line);
    EXPECT_FALSE(event.contains("restart") || event.contains("ask")) << line;
    if (event.contains("message")) messages.push_back(event["message"]["instruction"]);
  }
  EXPECT_EQ(messages, std::vector<std::string>{"无需更新"});
  EXPECT_EQ(server.Requests().size(), downloads + 1);  // only the configuration
}

// Installed by the package manager, the program's folder is root's. Run by a user, the program downloads
// installers into the user's cache folder, and its update says it cannot apply itself instead of
// failing half-way.
TEST(SelfUpdateShellTest, AnInstalledCopyDownloadsIntoTheCacheAndDoesNotUpdateItself) {
#ifdef _WIN32
  KESTRILON_SKIP_ON_WINDOWS("a folder this user may not write needs another user than the prefix's administrator");
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a root-owned install as another user (setpriv)";
  TempDir temp;
  fs::permissions(temp.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path install = temp / "install", program = install / "kestrilon-shell";
  fs::create_directories(install);  // root's, 0755
  fs::copy_file(BuiltShell(), program);
  const std::string current = Version(program);
  const fs::path own = temp / "own", image = own / "image";  // what the user owns
  std::string error;
  ASSERT_TRUE(Platform::MachineImage::Create(image, "win10-x64", false, &error)) << error;
  const fs::path assistantFolder = image / "drive_c" / "Program Files (x86)" / "Kestrilon" / "Assistant";
  fs::remove(assistantFolder);
  fs::create_directory_symlink(install, assistantFolder);

  HttpTestServer server;
  server.Route("/setup.sh", [&](const TestHttpRequest&, TestHttpResponse& response) {
    response.body = "#!/bin/sh\necho ran > '" + (own / "marker").string() + "'\n";
  });
  server.Route("/kestrilon-shell", [](const TestHttpRequest&, TestHttpResponse& response) { response.body = "new"; });
  server.Route("/config.xml", [&](const TestHttpRequest&, TestHttpResponse& response) {
    response.body = R"(<checkitems><item name="demo" type="control"><detect dtype="file">)" + (own / "marker").string() +
                    R"(</detect><installer command="/bin/sh &quot;%1&quot;">setup.sh</installer></item>)"
                    R"(<appinfo><detect dtype="file" version=">=)" + NextVersion(current) + R"(" remote=")" +
                    server.Url("/kestrilon-shell") +
                    R"(">%ProgramFiles%\Kestrilon\Assistant\kestrilon-shell</detect></appinfo></checkitems>)";
  });
  ASSERT_TRUE(server.Start());
  Platform::MachineImage::UseDirectory(image);
  ASSERT_NO_FATAL_FAILURE(SetConfigUrl(server.Url("/config.xml")));
  for (const auto& entry : fs::recursive_directory_iterator(own)) ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::lchown(own.c_str(), 65534, 65534), 0);

  ShellRun run = RunShell("/usr/bin/setpriv",
                          {"--reuid=65534", "--regid=65534", "--clear-groups", program.string(), "--machine",
                           image.string(), "--answer", "yes"},
                          "[\"get_config\"]\n[\"do_install\",0]\n[\"check_update\",true]\n",
                          {"HOME=" + own.string(), "XDG_CACHE_HOME=" + (own / "cache").string(),
                           "XDG_STATE_HOME=" + (own / "state").string()});
  ASSERT_EQ(run.status, 0) << run.errors;
  std::vector<std::string> results, events;
  for (const std::string& line : run.lines) {
    const json event = json::parse(line);
    if (event.contains("result") && event["result"].is_string()) results.push_back(event["result"]);
    if (event.contains("message")) events.push_back("message " + event["message"]["instruction"].get<std::string>());
    if (event.contains("ask") || event.contains("restart")) events.push_back(line);
  }
  EXPECT_EQ(results, std::vector<std::string>{R"({ "index" : 0, "result" : 0})"}) << run.errors;
  EXPECT_EQ(ReadFileText(own / "marker"), "ran\n");
  EXPECT_TRUE(fs::is_regular_file(own / "cache" / "kestrilon" / "Download" / "setup.sh"));
  EXPECT_FALSE(fs::exists(install / "Download"));
  // No question, no restart: one notice that this copy cannot update itself, and nothing replaced.
  EXPECT_EQ(events, std::vector<std::string>{"message 无法应用更新"});
  EXPECT_EQ(Version(program), current);
  for (const auto& request : server.Requests()) EXPECT_NE(request.path, "/kestrilon-shell");
#endif
}

}  // namespace
}  // namespace Kestrilon::Testing
