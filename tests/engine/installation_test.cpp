// Software items: detection, the installation run with real installers downloaded from a loopback
// server, re-enabling, uninstallers, and the progress reports that reach the page.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <set>
#include <thread>

#include "config/config.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "support/http_test_server.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"
#include "util/digest.h"
#include "util/file_helpers.h"

namespace Kestrilon::Assistant {
namespace {

namespace fs = std::filesystem;
using namespace Platform;
using Testing::ReadFileText;
using Testing::WriteFileText;

// Stands in for the window at the host interface: records the page's setProgress calls.
class ProgressRecorder : public UI::IBSDialog {
 public:
  ProgressRecorder() { UI::SetApplicationDialog(this); }
  ~ProgressRecorder() override { UI::SetApplicationDialog(nullptr); }
  UI::WindowHandle GetWindowHandle() override { return 0; }
  int32_t ResizeToContent(int32_t, int32_t) override { return 0; }
  UI::HRESULT CallScriptFunction(std::u16string_view name, const UI::ScriptValue* args, uint32_t count,
                                 UI::ScriptValue*) override {
    // Arguments arrive last first, as IDispatch passes them.
    if (name == u"setProgress" && count == 3)
      calls.push_back(std::to_string(args[2].AsI4()) + "," + std::to_string(args[1].AsI4()) + "," +
                      (args[0].AsBool() ? "true" : "false"));
    return 0;
  }
  UI::HRESULT SetScriptVariable(std::u16string_view, const UI::ScriptValue&) override { return 0; }
  UI::HRESULT GetScriptVariable(std::u16string_view, UI::ScriptValue&) override { return 0; }
  UI::HRESULT ExecScript(std::u16string_view) override { return 0; }
  std::vector<std::string> calls;
};

ConfigEntry Entry(const std::string& text, std::map<std::string, std::string> attributes = {}) {
  ConfigEntry entry;
  entry.text = text;
  for (auto& [name, value] : attributes) entry.attributes.Set(name, value);
  return entry;
}

// The installers the tests serve. On Linux shell scripts, run by /bin/sh; on Windows our small test
// installer (kestrilon_test_installer.exe, built beside this test) with its task appended to the file.
#ifdef _WIN32
constexpr const char* kInstallerType = ".exe";
// The command that runs a downloaded installer ("%1") with the arguments after it.
std::string RunCommand(const std::string& installerAndArguments) { return installerAndArguments; }

std::string InstallerDoing(std::initializer_list<std::string> task) {
  std::string program = ReadFileText(ModuleFileName().parent_path() / "kestrilon_test_installer.exe");
  program += "\nKESTRILON-TEST-INSTALLER\n";
  for (const std::string& word : task) program += word + "\n";
  return program;
}
std::string InstallerScript(const fs::path& log, const std::string& tag) { return InstallerDoing({"log", log.string(), tag}); }
std::string InstallerDoingNothing() { return InstallerDoing({"nothing"}); }
std::string InstallerThatHangs(const fs::path& pidFile) { return InstallerDoing({"hang", pidFile.string()}); }
std::string UninstallerLeavingAChild(const fs::path& log) { return InstallerDoing({"parent", log.string()}); }
std::string InstallerExiting(int code) { return InstallerDoing({"exit", std::to_string(code)}); }

}  // namespace
// Calls that need <windows.h> (installation_test_win.cpp: this file's names clash with its names).
// Ends a process at once.
void EndProcess(int processId);
// The short (8.3) name Windows gives a file; empty when it has none.
std::string ShortNameOf(const std::filesystem::path& file);
namespace {
#else
constexpr const char* kInstallerType = ".sh";
std::string RunCommand(const std::string& installerAndArguments) { return "/bin/sh " + installerAndArguments; }

// An installer script that appends its arguments and a tag to `log`.
std::string InstallerScript(const fs::path& log, const std::string& tag) {
  return "#!/bin/sh\necho \"" + tag + " $*\" >> '" + log.string() + "'\n";
}
std::string InstallerDoingNothing() { return "#!/bin/sh\n"; }
std::string InstallerThatHangs(const fs::path& pidFile) {
  return "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec sleep 600\n";
}
std::string UninstallerLeavingAChild(const fs::path& log) {
  return "#!/bin/sh\necho \"main $*\" >> '" + log.string() + "'\n(sleep 0.5; echo child >> '" + log.string() +
         "') &\nexit 0\n";
}

std::string InstallerExiting(int code) { return "#!/bin/sh\nexit " + std::to_string(code) + "\n"; }

void EndProcess(int processId) { ::kill(processId, SIGKILL); }
#endif

// An installer's file name on this system: "setup" gives setup.sh or setup.exe.
std::string Installer(const std::string& name) { return name + kInstallerType; }

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(); }
  void StartServer() {
    ASSERT_TRUE(server_.Start());
    Config::TheConfiguration().Clear();
    Config::TheConfiguration().SetDocumentAttribute("base", server_.Url("/"));
  }
  ~InstallationTest() override {
    for (const auto& file : downloads_) fs::remove(ToHostPath(file));
  }
  // Serves `body` at /<prefix>-<name>; the prefix keeps the program's shared Download folder per test.
  std::string Serve(const std::string& name, const std::string& body) {
    const std::string path = std::string("/") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             "-" + name;
    server_.Route(path, [body](const Testing::TestHttpRequest&, Testing::TestHttpResponse& response) {
      response.body = body;
    });
    downloads_.push_back(Util::DownloadTargetPath(ToUtf16(server_.Url(path))));
    return path.substr(1);
  }
  size_t RequestsFor(const std::string& relative) {
    size_t count = 0;
    for (const auto& request : server_.Requests()) count += request.path == "/" + relative;
    return count;
  }

  Testing::TempMachine machine_{"win10-x64"};
  Testing::TempDir dir_;
  Testing::HttpTestServer server_;
  std::vector<std::u16string> downloads_;
};

TEST_F(InstallationTest, DetectionResults) {
  WriteFileText(machine_.DriveC("Bank/old.dat"), "old");
  const std::string newMd5 = Util::Md5Hex("new");
  struct Case {
    const char* name;
    std::vector<ConfigEntry> detect;
    int32_t result;
  } cases[] = {
      {"all pass", {Entry("C:\\Bank\\old.dat")}, kPass},
      {"an older file", {Entry("C:\\Bank\\old.dat", {{"dtype", "file"}, {"md5", newMd5}})}, kDifferent},
      {"missing", {Entry("C:\\Bank\\none.dat", {{"dtype", "file"}}), Entry("C:\\Bank\\old.dat", {{"dtype", "file"}})},
       kFail},
      // An unknown dtype answers -5 at once, whatever the other entries say.
      {"unknown dtype",
       {Entry("C:\\Bank\\old.dat", {{"dtype", "file"}}), Entry("x", {{"dtype", "nosuch"}}),
        Entry("C:\\Bank\\none.dat", {{"dtype", "file"}})},
       kUnknownType},
  };
  cases[0].detect[0].attributes.Set("dtype", "file");
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigItem item;
    item.detect = c.detect;
    EXPECT_EQ(DetectItem(item), c.result);
  }
}

// An item whose file is older: the installers run first, then the file entry is repaired by a download
// whose progress reaches the page row being installed.
TEST_F(InstallationTest, InstallRunsInstallersThenRepairsDetectEntries) {
  ProgressRecorder page;
  const fs::path log = dir_ / "log";
  const std::string setup = Serve(Installer("setup"), InstallerScript(log, "setup"));
  const std::string data = Serve("new.dat", "new");
  WriteFileText(machine_.DriveC("Bank/data.dat"), "old");
  ConfigItem item;
  item.detect = {Entry("C:\\Bank\\data.dat", {{"dtype", "file"}, {"md5", Util::Md5Hex("new")}, {"remote", data}})};
  item.installer = {Entry(setup, {{"command", RunCommand("\"%1\" /quiet")}}),
                    Entry(setup, {{"command", RunCommand("%1 /q")}})};
  ASSERT_EQ(DetectItem(item), kDifferent);
  SetCurrentInstallIndex(5);
  EXPECT_EQ(InstallItem(item), kPass);
  EXPECT_EQ(ReadFileText(log), "setup /quiet\nsetup /q\n");
  EXPECT_EQ(ReadFileText(machine_.DriveC("Bank/data.dat")), "new");
  EXPECT_EQ(DetectItem(item), kPass);
  ASSERT_FALSE(page.calls.empty());
  EXPECT_EQ(page.calls.back(), "100,5,true");
}

// An installer that failed leaves the item not installed: not downloaded, not started (a file of no known
// type without a command, a command whose program is missing) or ended with a failure code. No detect
// entry is repaired after it, so the records that say the software is there (a registry value) are not
// written by us, and no file of the software is put beside an installation that did not happen. The run
// answers -2. Exit codes 3010 and 1641 say the installation took and Windows is to restart.
TEST_F(InstallationTest, AFailedInstallerLeavesTheItemNotInstalled) {
  const std::string data = Serve("data.dat", "data");
  const std::string clsid = "{5D0C2B7E-3A41-4F6B-8E29-1C7A4B9D0E62}";
  const struct {
    const char* name;
    std::string installer;
    std::string command;
    const char* dtype;
    bool installs;
  } cases[] = {
      {"exit 0", Serve(Installer("exit0"), InstallerExiting(0)), RunCommand("%1"), "registry", true},
      {"exit 0, a file", Serve(Installer("exit0"), InstallerExiting(0)), RunCommand("%1"), "file", true},
#ifdef _WIN32  // exit codes of Windows programs; a Linux program's status has 8 bits
      {"exit 3010", Serve(Installer("exit3010"), InstallerExiting(3010)), RunCommand("%1"), "registry", true},
      {"exit 1641", Serve(Installer("exit1641"), InstallerExiting(1641)), RunCommand("%1"), "registry", true},
#endif
      {"exit 3", Serve(Installer("exit3"), InstallerExiting(3)), RunCommand("%1"), "registry", false},
      {"exit 3, a file", Serve(Installer("exit3"), InstallerExiting(3)), RunCommand("%1"), "file", false},
      {"not downloaded", Installer("missing"), RunCommand("%1"), "registry", false},
      {"not downloaded, a control", Installer("missing"), RunCommand("%1"), "clsid", false},
      {"no known type, no command", Serve("setup.dat", "neither a program nor a script"), "", "registry", false},
      {"no such program", Serve(Installer("unused"), InstallerExiting(0)), "kestrilon-no-such-program %1",
       "registry", false},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string place = "Case" + std::to_string(++number);
    ConfigItem item;
    if (std::string(c.dtype) == "registry") {
      item.detect = {Entry("HKLM\\SOFTWARE\\Bank\\" + place,
                           {{"dtype", "registry"}, {"type", "reg_sz"}, {"name", "Version"}, {"value", "2.0"}})};
    } else if (std::string(c.dtype) == "file") {
      item.detect = {Entry("C:\\Bank\\" + place + "\\data.dat", {{"dtype", "file"}, {"md5", Util::Md5Hex("data")}, {"remote", data}})};
    } else {
      item.detect = {Entry(clsid, {{"dtype", "clsid"}})};
    }
    item.installer = {c.command.empty() ? Entry(c.installer) : Entry(c.installer, {{"command", c.command}})};
    ASSERT_EQ(DetectItem(item), kFail);
    const size_t dataRequests = RequestsFor(data);
    EXPECT_EQ(InstallItem(item), c.installs ? kPass : kFail);
    EXPECT_EQ(DetectItem(item), c.installs ? kPass : kFail);
    if (!c.installs) {
      EXPECT_EQ(RequestsFor(data), dataRequests);
    }
  }
  RegistryKey control;
  EXPECT_NE(RegistryKey::Open(HKEY_CLASSES_ROOT, u"CLSID\\" + ToUtf16(clsid), KEY_READ, control), ERROR_SUCCESS);
}

// A name Windows takes for a device, in any case, with any extension, with trailing dots or spaces, is no
// download: the installer would be written to the port, and the failed download's clean-up would delete
// what stands behind the device (a Wine prefix's COM1 is a link to /dev/ttyS0). It is refused as a name
// that names no file is, before anything is opened or asked of the server; so are names that Windows
// reads as another file (trailing dots or spaces dropped, a colon naming a stream).
TEST_F(InstallationTest, AnInstallerNamedLikeADeviceIsRefusedBeforeAnythingIsOpened) {
#ifdef _WIN32
  const fs::path device = "Z:\\dev\\ttyS0";  // the prefix's drive Z: is the Linux root
#else
  const fs::path device = "/dev/ttyS0";
#endif
  std::error_code error;
  const bool deviceThere = fs::exists(device, error);
  const auto deviceWritten = fs::last_write_time(device, error);
  const fs::path folder = ToHostPath(Util::DownloadTargetPath(ToUtf16(server_.Url("/probe")))).parent_path();
  const auto entriesOf = [&folder] {
    std::set<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.insert(entry.path());
    return entries;
  };
  const std::set<fs::path> before = entriesOf();
  ICheckFix* install = GetCheckFix("install");
  for (const std::string name : {"CON", "con", "Con.exe", "PRN", "aux.exe", "AUX.tar.gz", "NUL", "nul.", "COM1",
                                 "com1.exe", "COM9.EXE", "COM1 .exe", "COM1.", "COM1 ", "com1.exe. ", "lpt1",
                                 "LPT9.msi", "CONOUT$", "setup.exe.", "setup.exe ", "setup.exe:stream"}) {
    SCOPED_TRACE(name);
    // The refusal comes first: a name that passed here would reach the device below.
    ASSERT_EQ(Util::DownloadTargetPath(ToUtf16(server_.Url("/" + name))), u"");
    EXPECT_EQ(install->FixEntry(Entry(name, {{"command", RunCommand("%1")}})), kFail);
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(entriesOf(), before);
  EXPECT_EQ(fs::exists(device, error), deviceThere);
  if (deviceThere) {
    EXPECT_EQ(fs::last_write_time(device, error), deviceWritten);
  }
  // Names that only look alike are files.
  for (const std::string name : {"COM10.exe", "CONSOLE.exe", "auxiliary.exe", "nul-setup.exe", "LPT.exe", "com1x.exe"})
    EXPECT_NE(Util::DownloadTargetPath(ToUtf16(server_.Url("/" + name))), u"") << name;
}

// An installer's name that Windows would take for another file of the download folder (its short name,
// or its name with trailing dots or spaces) never replaces that file.
TEST_F(InstallationTest, AnInstallerNamedLikeAnotherFileLeavesThatFileAlone) {
  const fs::path folder = ToHostPath(Util::DownloadTargetPath(ToUtf16(server_.Url("/probe")))).parent_path();
  const fs::path other = folder / "kestrilon-other-installer-setup.exe";
  WriteFileText(other, "another installer");
  std::vector<std::string> names = {other.filename().string() + ".", other.filename().string() + " ",
                                    other.filename().string() + ". ."};
#ifdef _WIN32
  const std::string shortName = ShortNameOf(other);
  ASSERT_FALSE(shortName.empty());
  ASSERT_NE(shortName, other.filename().string());
  names.push_back(shortName);
#endif
  ICheckFix* install = GetCheckFix("install");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    server_.Route("/" + name, [](const Testing::TestHttpRequest&, Testing::TestHttpResponse& response) {
      response.body = "an installer of its own";
    });
    EXPECT_EQ(install->FixEntry(Entry(name, {{"command", RunCommand("%1")}})), kFail);
    EXPECT_EQ(ReadFileText(other), "another installer");
  }
  EXPECT_TRUE(server_.Requests().empty());
  fs::remove(other);
}

#ifdef _WIN32
// A configured command line reaches the program exactly as configured after "%1" is replaced: only its
// program is found and put first, by its full path; the rest of the line is not split and quoted again.
// Installers and uninstallers alike; our recording installer writes down its own command line.
TEST_F(InstallationTest, ACommandLineReachesTheProgramAsConfigured) {
  const fs::path record = dir_ / "cmdline";
  const std::string recorder = Serve(Installer("recorder"), InstallerDoing({"cmdline", record.string()}));
  // The command line after its first argument, the program's quoted path.
  const auto arrived = [&record] {
    const std::string line = ReadFileText(record);
    fs::remove(record);
    return line.size() > 1 && line[0] == '"' ? line.substr(line.find('"', 1) + 1) : "not quoted: " + line;
  };
  ICheckFix* install = GetCheckFix("install");
  const struct {
    std::string command;
    std::string rest;
  } installers[] = {
      {R"("%1" /i INSTALLDIR="C:\a b" /qn)", R"( /i INSTALLDIR="C:\a b" /qn)"},
      {R"(%1  /S   "x""y" \"z\" TARGET=C:\\)", R"(  /S   "x""y" \"z\" TARGET=C:\\)"},
  };
  for (const auto& c : installers) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(install->FixEntry(Entry(recorder, {{"command", c.command}})), kPass);
    EXPECT_EQ(arrived(), c.rest);
  }
  // An uninstaller: a command line, and the Uninstall key's string of a program at a path with spaces.
  const fs::path uninstaller = machine_.DriveC("Program Files/Demo App/uninst.exe");
  WriteFileText(uninstaller, InstallerDoing({"cmdline", record.string()}));
  ICheckFix* uninstall = GetCheckFix("uninstall");
  const std::string quoted = "\"" + uninstaller.string() + "\"";
  EXPECT_EQ(uninstall->FixEntry(Entry(quoted + R"( /x INSTALLDIR="C:\a b")", {{"type", "cmd"}})), kPass);
  EXPECT_EQ(arrived(), R"( /x INSTALLDIR="C:\a b")");
  EXPECT_EQ(uninstall->FixEntry(Entry(uninstaller.string(), {{"type", "cmd"}})), kPass);
  EXPECT_EQ(arrived(), " /S");
}
#endif

TEST_F(InstallationTest, InstallerDownloads) {
  const fs::path log = dir_ / "log";
  const std::string body = InstallerScript(log, "ran");
  const std::string withDigest = Serve(Installer("digest"), body);
  const std::string withoutDigest = Serve(Installer("plain"), body);
  const std::string wrongDigest = Serve(Installer("wrong"), body);
  ICheckFix* install = GetCheckFix("install");
  // The file already has the listed digest: no request reaches the server.
  const std::u16string local = Util::DownloadTargetPath(ToUtf16(server_.Url("/" + withDigest)));
  WriteFileText(ToHostPath(local), body);
  EXPECT_EQ(install->FixEntry(Entry(withDigest, {{"md5", Util::Md5Hex(body)}, {"command", RunCommand("%1")}})), kPass);
  EXPECT_EQ(RequestsFor(withDigest), 0u);
  // Without a digest a file already there proves nothing (stale or partial): it is downloaded again.
  const std::u16string plain = Util::DownloadTargetPath(ToUtf16(server_.Url("/" + withoutDigest)));
  WriteFileText(ToHostPath(plain), InstallerScript(log, "stale"));
  EXPECT_EQ(install->FixEntry(Entry(withoutDigest, {{"command", RunCommand("%1")}})), kPass);
  EXPECT_EQ(RequestsFor(withoutDigest), 1u);
  // A download with another digest is not run and not kept.
  const std::u16string wrong = Util::DownloadTargetPath(ToUtf16(server_.Url("/" + wrongDigest)));
  EXPECT_EQ(install->FixEntry(Entry(wrongDigest, {{"sha1", std::string(40, 'a')}, {"command", RunCommand("%1")}})), kFail);
  EXPECT_FALSE(fs::exists(ToHostPath(wrong)));
  EXPECT_FALSE(fs::exists(ToHostPath(wrong + u".download")));
  EXPECT_EQ(ReadFileText(log), "ran \nran \n");
}

TEST_F(InstallationTest, InstallerNamingNoFileFailsAndTouchesNothing) {
  const fs::path log = dir_ / "log";
  const std::string good = Serve(Installer("good"), InstallerScript(log, "ran"));
  const fs::path folder = ToHostPath(Util::DownloadTargetPath(ToUtf16(server_.Url("/" + good)))).parent_path();
  ICheckFix* install = GetCheckFix("install");
  for (const std::string name : {"tools/", ".", "..", "setup.exe\\", "./", "a/.."}) {
    EXPECT_EQ(install->FixEntry(Entry(name, {{"command", RunCommand("%1")}})), kFail) << name;
    EXPECT_TRUE(fs::is_directory(folder)) << name;
    EXPECT_FALSE(fs::exists(folder.string() + ".old")) << name;
    EXPECT_FALSE(fs::exists(folder.string() + ".download")) << name;
  }
  EXPECT_EQ(install->FixEntry(Entry(good, {{"command", RunCommand("%1")}})), kPass);  // later installers work
  EXPECT_EQ(ReadFileText(log), "ran \n");
}

TEST_F(InstallationTest, InstallerWithoutCommandOpensTheFileAndWaitsUntilItEnds) {
  const fs::path pidFile = dir_ / "pid";
  const std::string hang = Serve(Installer("hang"), InstallerThatHangs(pidFile));
  // Something outside ends the installer: the wait, which has no limit of its own, ends with it, and an
  // installer ended so did not install.
  std::thread killer([&] {
    for (int i = 0; i < 500 && ReadFileText(pidFile).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EndProcess(std::stoi(ReadFileText(pidFile)));
  });
  EXPECT_EQ(GetCheckFix("install")->FixEntry(Entry(hang, {{"parameter", "/S"}})), kFail);
  killer.join();
}

TEST(InstallationOn32BitWindows, OnlyEntriesWithoutBitApply) {
  KESTRILON_SKIP_ON_WINDOWS("needs 32-bit Windows; the test's machine is 64-bit");
  Testing::TempMachine machine("win7-x86");
  Testing::TempDir dir;
  Testing::HttpTestServer server;
  const fs::path log = dir / "log";
  server.Route("/filtered.sh", [&](const Testing::TestHttpRequest&, Testing::TestHttpResponse& response) {
    response.body = InstallerScript(log, "ran");
  });
  ASSERT_TRUE(server.Start());
  Config::TheConfiguration().Clear();
  Config::TheConfiguration().SetDocumentAttribute("base", server.Url("/"));
  ConfigItem item;
  item.detect = {Entry("C:\\present.dat", {{"dtype", "file"}}), Entry("C:\\missing64.dat", {{"dtype", "file"}, {"bit", "64"}})};
  WriteFileText(machine.DriveC("present.dat"), "x");
  EXPECT_EQ(DetectItem(item), kPass);  // the entry for 64-bit Windows is left out
  item.detect.push_back(Entry("C:\\missing.dat", {{"dtype", "file"}, {"remote", "nowhere.dat"}}));
  item.installer = {Entry("filtered.sh", {{"command", "/bin/sh %1 none"}}),
                    Entry("filtered.sh", {{"command", "/bin/sh %1 64"}, {"bit", "64"}}),
                    Entry("filtered.sh", {{"command", "/bin/sh %1 32"}, {"bit", "32"}})};
  // Only the installer without bit runs, and no detect entry is repaired.
  EXPECT_EQ(InstallItem(item), kPass);
  EXPECT_EQ(ReadFileText(log), "ran none\n");
  fs::remove(ToHostPath(Util::DownloadTargetPath(ToUtf16(server.Url("/filtered.sh")))));
}

TEST_F(InstallationTest, ADisabledControlIsReenabledWithoutADownload) {
  const std::string clsid = "{0B7C4E2D-7A51-4C3B-9D6E-2F4A1C8E5B30}";
  WriteFileText(machine_.DriveC("Bank/control.dll"), "library");
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(HKEY_CLASSES_ROOT, u"CLSID\\" + ToUtf16(clsid) + u"\\InprocServer32", KEY_ALL_ACCESS, key),
            ERROR_SUCCESS);
  key.SetString(u"", u"C:\\Bank\\control.dll");
  RegistryKey settings;
  ASSERT_EQ(RegistryKey::Create(HKEY_CURRENT_USER,
                                u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + ToUtf16(clsid),
                                KEY_ALL_ACCESS, settings),
            ERROR_SUCCESS);
  settings.SetDword(u"Flags", 1);
  const std::string setup = Serve(Installer("control"), InstallerDoingNothing());
  ConfigItem item;
  item.detect = {Entry(clsid, {{"dtype", "clsid"}})};
  item.installer = {Entry(setup, {{"command", RunCommand("%1")}})};
  ASSERT_EQ(DetectItem(item), kDisabled);
  ReenableItem(item);
  EXPECT_EQ(DetectItem(item), kPass);
  EXPECT_EQ(RequestsFor(setup), 0u);
}

// The page sees 0 always, nothing for a move of one point, and 100 for a failure after progress.
TEST(InstallProgress, ReportsReachThePageAsTheRulesSay) {
  ProgressRecorder page;
  SetCurrentInstallIndex(2);
  for (int32_t percent : {0, 1, 2, 50, 51, -1}) {
    Network::DownloadProgress progress;
    progress.percent = percent;
    progress.hasProgress = percent >= 0;
    InstallProgressCallback(progress);
  }
  EXPECT_EQ(page.calls, (std::vector<std::string>{"0,2,true", "2,2,true", "50,2,true", "100,2,false"}));
}

TEST_F(InstallationTest, Uninstallers) {
  const fs::path log = dir_ / "log";
  // A bare uninstaller at an unquoted path with spaces, which leaves a child behind that outlives it.
  const fs::path uninstaller = machine_.DriveC("Program Files/Demo App/" + Installer("uninst"));
  WriteFileText(uninstaller, UninstallerLeavingAChild(log));
  fs::permissions(uninstaller, fs::perms::owner_all);
  RegistryKey key;
  // Only the user's Uninstall key has it: the machine's is tried first.
  ASSERT_EQ(RegistryKey::Create(HKEY_CURRENT_USER,
                                u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\DemoApp", KEY_ALL_ACCESS, key),
            ERROR_SUCCESS);
  key.SetString(u"UninstallString", u"C:\\Program Files\\Demo App\\" + ToUtf16(Installer("uninst")));
  ICheckFix* uninstall = GetCheckFix("uninstall");
  EXPECT_EQ(uninstall->FixEntry(Entry("DemoApp", {{"type", "regid"}})), kPass);
  EXPECT_EQ(ReadFileText(log), "main /S\nchild\n");

  // A quoted command line runs as written, without the switch; environment variables are expanded.
  fs::remove(log);
  EXPECT_EQ(uninstall->FixEntry(Entry("\"%ProgramFiles%\\..\\Program Files\\Demo App\\" + Installer("uninst") + "\" /quiet",
                                      {{"type", "cmd"}})),
            kPass);
  for (int i = 0; i < 100 && ReadFileText(log).find("child") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadFileText(log), "main /quiet\nchild\n");

  EXPECT_EQ(uninstall->FixEntry(Entry("NoSuchApp", {{"type", "regid"}})), kFail);
  EXPECT_EQ(uninstall->FixEntry(Entry("whatever", {{"type", "msi"}})), kFail);
}

}  // namespace
}  // namespace Kestrilon::Assistant
