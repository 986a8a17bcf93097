// Loading the configuration from a loopback server, its cached copy and local files, and the commands
// get_config and get_data through the console host.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "net/http.h"
#include "net/net_fixture.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/status.h"
#include "platform/text/text.h"
#include "support/http_test_server.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"
#include "host/console_host.h"
#include "host/host.h"

namespace Kestrilon::Config {
namespace {

using Testing::HttpTestServer;
using Testing::ScopedEnvironment;
using Testing::TempDir;
using Testing::TempMachine;
using Testing::TestHttpRequest;
using Testing::TestHttpResponse;

// Holds three item elements, yet the tests expect ItemCount 2, and get_config publishes only
// "网银控件" and "second"; the first item, which carries only a name, is not counted. The server
// returns this text byte for byte and the tests compare the cached copy against it.
const char kDocument[] = R"(<?xml version="1.0" encoding="utf-8"?>
<checkitems version="7">
  <item name="early"/>
  <data name="help">https://bank.example/help</data>
  <item name="网银控件" type="1" keyid="0x096E0713" flag="2"><installer url="setup.exe"/></item>
  <item name="second" type="2"/>
</checkitems>)";

// Shorthand for turning UTF-8 test strings into the UTF-16 addresses the loader takes.
std::u16string U16(const std::string& text) { return Platform::ToUtf16(text); }

// Maps a Windows-style path inside the machine image to the host file it stands on.
std::filesystem::path HostPath(const std::u16string& windowsPath) { return Platform::ToHostPath(windowsPath); }

// Each test gets a fresh machine and a loopback server whose only route answers with status_ and
// body_. Serve changes both under mutex_, because the route handler may run on the server's thread
// while the test thread changes them.
class ConfigLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Route("/dir/sub/config.xml", [this](const TestHttpRequest&, TestHttpResponse& response) {
      std::lock_guard lock(mutex_);
      response.status = status_;
      response.body = body_;
    });
    ASSERT_TRUE(server_.Start());
    // The address is taken once Start has succeeded; every test loads from it.
    url_ = U16(server_.Url("/dir/sub/config.xml"));
  }

  void Serve(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }

  TempMachine machine_;
  HttpTestServer server_;
  std::mutex mutex_;
  int status_ = 200;
  // The default answer is a good document, so a plain LoadConfiguration succeeds from the network.
  std::string body_ = kDocument;
  std::u16string url_;
};

// The names in a folder (none when it is not there).
std::set<std::string> FolderNames(const std::filesystem::path& folder) {
  // The error_code forms never throw: a missing folder gives an empty set, and the loop stops at
  // the first error.
  std::set<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.insert(it->path().filename().string());
  return names;
}

// LoadConfiguration returns 0 when the document came from the network, 1 when it came from the
// cached copy, and a negative value when neither gave a document.
TEST_F(ConfigLoaderTest, DownloadsKeepsTheCachedCopyAndFallsBackToIt) {
  // The cache folder may hold other files already (on Windows it is the browser's own cache).
  const std::u16string expectedCache = CachedCopyPath(url_);
  ASSERT_FALSE(expectedCache.empty());
  // The snapshot taken before the load lets the test tell apart what this load added from what was
  // already in the cache folder.
  const std::set<std::string> before = FolderNames(HostPath(expectedCache).parent_path());
  EXPECT_EQ(LoadConfiguration(url_), 0);
  const Configuration& config = TheConfiguration();
  EXPECT_EQ(config.ItemCount(), 2u);
  // The base is the document address's folder, and relative installer addresses resolve against
  // it: "setup.exe" becomes /dir/sub/setup.exe.
  EXPECT_EQ(config.GetDocumentAttribute("base"), server_.Url("/dir/sub/"));
  EXPECT_EQ(config.ResolveUrl("setup.exe"), server_.Url("/dir/sub/setup.exe"));

  const std::u16string cache = CachedCopyPath(url_);
  ASSERT_FALSE(cache.empty());
  EXPECT_NE(cache.find(u"\\Content.IE5\\"), std::u16string::npos);
  EXPECT_EQ(Testing::ReadFileText(HostPath(cache)), kDocument);
  // No temporary file is left beside the cached copy: the load added the copy alone.
  std::set<std::string> added;
  for (const std::string& name : FolderNames(HostPath(cache).parent_path()))
    if (!before.count(name)) added.insert(name);
  // Exactly one new name, the cached copy itself, may appear.
  EXPECT_EQ(added, std::set<std::string>{HostPath(cache).filename().string()});

  // With the server gone, the second load has to be served from the copy just written, hence 1.
  server_.Stop();
  EXPECT_EQ(LoadConfiguration(url_), 1);
  EXPECT_EQ(TheConfiguration().ItemCount(), 2u);
  EXPECT_EQ(TheConfiguration().GetDataValue("help"), "https://bank.example/help");
}

TEST_F(ConfigLoaderTest, CacheNameIsTheMd5OfTheUrl) {
  // The expected file name is the digest of this exact address, so changing the address changes
  // the name.
  const std::u16string cache = CachedCopyPath(u"https://bank.example/config.xml");
  EXPECT_TRUE(cache.ends_with(u"\\INetCache\\Content.IE5\\23495364400246f1168ca51e8583f26f.mdc"))
      << Platform::ToUtf8(cache);
}

TEST_F(ConfigLoaderTest, SchemeIsRecognisedWithoutCase) {
  std::u16string upper = url_;
  // Subtracting 32 turns ASCII lowercase into uppercase, for example 'h' (0x68) into 'H' (0x48).
  // The loopback address starts with "http", so its first four characters become "HTTP".
  for (size_t i = 0; i < 4; ++i) upper[i] = static_cast<char16_t>(upper[i] - 32);  // "HTTP://..."
  EXPECT_EQ(LoadConfiguration(upper), 0);
  // One request shows that the upper-case scheme still reached the server instead of being taken
  // as a local path.
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(TheConfiguration().ItemCount(), 2u);
}

TEST_F(ConfigLoaderTest, ErrorPagesAndForeignBodiesNeverReplaceTheCachedCopy) {
  ASSERT_EQ(LoadConfiguration(url_), 0);
  const std::filesystem::path cache = HostPath(CachedCopyPath(url_));

  Serve(404, "<html>not found</html>");
  // A 404 is treated like no answer: the cached copy is used and the configuration keeps its two
  // items.
  EXPECT_EQ(LoadConfiguration(url_), 1);  // an error status counts as a failed download
  EXPECT_EQ(TheConfiguration().ItemCount(), 2u);

  Serve(200, "<html><body>sign in to the hotel network</body></html>");
  // A 200 whose body is not a checkitems document is rejected and does not overwrite the cached
  // copy, which still matches kDocument.
  EXPECT_LT(LoadConfiguration(url_), 0);  // not the configuration
  EXPECT_EQ(Testing::ReadFileText(cache), kDocument);

  server_.Stop();
  // The untouched cached copy still serves the load once the server is gone.
  EXPECT_EQ(LoadConfiguration(url_), 1);
}

TEST_F(ConfigLoaderTest, ABodyOverTheLimitIsAFailedFetch) {
  ASSERT_EQ(LoadConfiguration(url_), 0);
  // Well-formed, yet past the 32 MiB a fetch keeps in memory: the cached copy applies.
  Serve(200, std::string(kDocument) + std::string(40 << 20, ' '));
  EXPECT_EQ(LoadConfiguration(url_), 1);
  EXPECT_EQ(TheConfiguration().ItemCount(), 2u);
  EXPECT_EQ(Testing::ReadFileText(HostPath(CachedCopyPath(url_))), kDocument);
}

TEST_F(ConfigLoaderTest, FailsWithoutServerOrCachedCopy) {
  server_.Stop();
  // With a fresh machine and no server there is no copy to fall back on; the failed load leaves
  // the configuration empty.
  EXPECT_LT(LoadConfiguration(url_), 0);
  EXPECT_EQ(TheConfiguration().ItemCount(), 0u);
}

TEST_F(ConfigLoaderTest, LocalFiles) {
  const std::filesystem::path folder = machine_.DriveC("Bank");
  // DriveC maps the machine's C: drive, so "C:\Bank\config.xml" names this file.
  Testing::WriteFileText(folder / "config.xml", kDocument);
  // broken.xml leaves its item element unclosed, and other.xml has the wrong root element; both
  // must be refused.
  Testing::WriteFileText(folder / "broken.xml", "<checkitems><item name='x'></checkitems>");
  Testing::WriteFileText(folder / "other.xml", "<configuration><item name='x'/></configuration>");

  EXPECT_EQ(LoadConfiguration(u"C:\\Bank\\config.xml"), 0);  // a Windows path, any case
  EXPECT_EQ(TheConfiguration().ItemCount(), 2u);
  // A local file has no base address.
  EXPECT_EQ(TheConfiguration().GetDocumentAttribute("base"), "");
  EXPECT_EQ(LoadConfiguration(U16((folder / "config.xml").string())), 0);  // a host path
  EXPECT_LT(LoadConfiguration(u"C:\\Bank\\missing.xml"), 0);
  EXPECT_LT(LoadConfiguration(u"C:\\Bank\\broken.xml"), 0);
  EXPECT_LT(LoadConfiguration(u"C:\\Bank\\other.xml"), 0);
  // The last, failed load leaves no items, so a failure replaces an earlier good configuration
  // instead of keeping it.
  EXPECT_EQ(TheConfiguration().ItemCount(), 0u);
}

// The page calls and messages of the console host, as JSON events.
class RecordingHost {
 public:
  // Installs itself as the process-wide dialog and message presenter, and the destructor removes
  // both; only one RecordingHost should be alive at a time.
  RecordingHost()
      : host_([this](const nlohmann::ordered_json& event) { Record(event); }),
        presenter_([this](const nlohmann::ordered_json& event) { Record(event); }, false) {
    UI::SetApplicationDialog(&host_);
    UI::SetMessagePresenter(&presenter_);
  }
  ~RecordingHost() {
    UI::SetApplicationDialog(nullptr);
    UI::SetMessagePresenter(nullptr);
  }
  std::vector<nlohmann::ordered_json> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Page calls and messages may arrive from other threads, so every record and read holds mutex_.
  void Record(const nlohmann::ordered_json& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  std::vector<nlohmann::ordered_json> events_;
  UI::ConsoleHost host_;
  UI::ConsolePresenter presenter_;
};

TEST_F(ConfigLoaderTest, GetConfigPublishesEveryItemThenTheKeyState) {
  RecordingHost host;
  bool quit = false;
  EXPECT_TRUE(GetConfigCommand(url_, [&] { quit = true; }).IsEmpty());
  EXPECT_FALSE(quit);
  const auto events = host.Events();
  // Nine events: four properties for each of the two counted items, then isAnyKeyConnect.
  ASSERT_EQ(events.size(), 9u);
  const char* properties[] = {"name", "type", "keyid", "flag"};
  const char* values[] = {"网银控件", "1", "0x096E0713", "2", "second", "2", "", ""};
  // Event i concerns item i / 4 and property i % 4. For example, i = 5 is item 1, "second",
  // property "type", value "2". The second item has no keyid or flag, so those two are published
  // as empty strings.
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(events[i]["page"], "setItemInfo") << events[i].dump();
    const std::string args = events[i]["args"].dump();
    EXPECT_NE(args.find(std::to_string(i / 4)), std::string::npos) << args;
    EXPECT_NE(args.find(std::string("\"") + properties[i % 4] + "\""), std::string::npos) << args;
    EXPECT_NE(args.find(std::string("\"") + values[i] + "\""), std::string::npos) << args;
  }
  EXPECT_EQ(events[8]["page"], "isAnyKeyConnect");
  EXPECT_EQ(events[8]["args"].size(), 0u);
}

TEST_F(ConfigLoaderTest, GetConfigFailureShowsTheMessageAndQuits) {
  server_.Stop();
  RecordingHost host;
  int quits = 0;
  // A failed load shows a single error message and calls the quit callback exactly once.
  EXPECT_TRUE(GetConfigCommand(url_, [&] { ++quits; }).IsEmpty());
  EXPECT_EQ(quits, 1);
  const auto events = host.Events();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].contains("message")) << events[0].dump();
  EXPECT_EQ(events[0]["message"]["content"], "获取配置失败，请检查您的网络。");
  EXPECT_EQ(events[0]["message"]["instruction"], "错误");
  EXPECT_EQ(events[0]["message"]["icon"], 5);
}

TEST_F(ConfigLoaderTest, GetDataAnswersNamedTexts) {
  ASSERT_EQ(LoadConfiguration(url_), 0);
  const UI::ScriptValue help = GetDataCommand(UI::ScriptValue::String(u"help"));
  ASSERT_TRUE(help.IsString());
  EXPECT_EQ(help.AsString(), u"https://bank.example/help");
  const UI::ScriptValue missing = GetDataCommand(UI::ScriptValue::String(u"nosuch"));
  ASSERT_TRUE(missing.IsString());
  EXPECT_EQ(missing.AsString(), u"");
  // A non-string argument gives an empty value, whereas an unknown name gives an empty string.
  EXPECT_TRUE(GetDataCommand(UI::ScriptValue::I4(6)).IsEmpty());
}

// The bank's server behind a proxy that wants a password: the failed load says so, for the log and the
// support report, instead of a bare network failure.
class ConfigBehindProxyTest : public Network::NetworkImageTest {
 protected:
  void TearDown() override {
    // The proxy is turned off before the base teardown, and the agent then rereads the settings so
    // later tests do not reach the server through the dead proxy.
    DisableProxy();
    Network::NetworkImageTest::TearDown();
    Network::AssistantHttp().ReloadProxySettings();  // the program's agent read the settings of this test
  }
};

TEST_F(ConfigBehindProxyTest, AProxyThatWantsAPasswordIsNamedInTheLoadRecord) {
  const std::string document = "http://127.0.0.1:1/kestrilon-behind-proxy.xml";
  HttpTestServer guard;
  // Both the absolute address and the bare path answer 407, so the proxy refuses whichever form
  // the request line takes.
  for (const std::string& target : {document, std::string("/kestrilon-behind-proxy.xml")}) {
    guard.Route(target, [](const TestHttpRequest&, TestHttpResponse& response) {
      response.status = 407;
      response.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"proxy\"");
    });
  }
  ASSERT_TRUE(guard.Start());
#ifdef _WIN32
  EnableProxy("localhost:" + std::to_string(guard.Port()));
#else
  EnableProxy("127.0.0.1:" + std::to_string(guard.Port()));
#endif
  Network::AssistantHttp().ReloadProxySettings();
  EXPECT_LT(LoadConfiguration(U16(document)), 0);
  const LoadRecord last = LastLoad();
  // The load record keeps the proxy's 407 and the text that a password is wanted, not just a
  // failed download.
  EXPECT_NE(last.networkProblem.find("407"), std::string::npos) << last.networkProblem;
  EXPECT_NE(last.networkProblem.find("密码"), std::string::npos);
}

// The system's address file counts only when root alone can have written it; the test makes root's files.
#ifdef _WIN32
#define SKIP_UNLESS_ROOT() static_cast<void>(0)
#else
// Off Windows, tests that rely on the system file skip unless the process runs as root.
#define SKIP_UNLESS_ROOT() \
  if (!Platform::RunsAsRoot()) GTEST_SKIP() << "the system's address file counts only when root wrote it"
#endif

// The address asked when the user set none: the system-wide file's first line that is neither blank nor
// a comment, else the built-in one.
TEST(DefaultConfigUrlTest, TheSystemWideFileElseTheBuiltInAddress) {
  SKIP_UNLESS_ROOT();
  TempDir etc;
  ScopedEnvironment environment({{"KESTRILON_SYSTEM_CONFIG_DIR", etc.Path().string().c_str()}});
  EXPECT_EQ(SystemConfigUrlFile(), etc / "config-url");
  EXPECT_EQ(DefaultConfigUrl(), BuiltInConfigUrl()) << "no file";
  EXPECT_TRUE(BuiltInConfigUrl().empty() || BuiltInConfigUrl().starts_with(u"https://")) << "a bank's own build names its bank";
  const struct {
    const char* file;
    const char16_t* address;
  } cases[] = {
      {"https://bank.example/a.xml\n", u"https://bank.example/a.xml"},
      {"# the bank's address\n\n \t https://bank.example/b.xml \r\nhttps://later.example/\n", u"https://bank.example/b.xml"},
      {"https://bank.example/no-line-end.xml", u"https://bank.example/no-line-end.xml"},
      {"# nothing but comments\n   \n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    Testing::WriteFileText(etc / "config-url", c.file);
    EXPECT_EQ(DefaultConfigUrl(), c.address ? std::u16string(c.address) : BuiltInConfigUrl()) << c.file;
  }
}

TEST_F(ConfigLoaderTest, WithoutTheUsersSettingGetConfigAsksTheSystemWideAddress) {
  SKIP_UNLESS_ROOT();
  TempDir etc;
  Testing::WriteFileText(etc / "config-url", "# set by the bank's package\n" + Platform::ToUtf8(url_) + "\n");
  ScopedEnvironment environment({{"KESTRILON_SYSTEM_CONFIG_DIR", etc.Path().string().c_str()}});
  {
    RecordingHost host;
    bool quit = false;
    // With no user setting, the system file's address (the fixture's server) is loaded, and all
    // nine events arrive.
    GetConfigCommand(u"", [&] { quit = true; });
    EXPECT_FALSE(quit);
    EXPECT_EQ(host.Events().size(), 9u);
  }
  // The user's own setting comes first, even when it names a document that is not there.
  RecordingHost host;
  bool quit = false;
  // The user's own address wins even though it fails, so quit is called.
  GetConfigCommand(U16(server_.Url("/missing.xml")), [&] { quit = true; });
  EXPECT_TRUE(quit);
}

// No setting, no system-wide file and no address built in: the window says that no bank is configured and
// how to set one (not that the network failed), and the program ends.
TEST(GetConfigWithoutABank, SaysNoBankIsConfiguredAndHowToSetOne) {
  if (!BuiltInConfigUrl().empty()) GTEST_SKIP() << "this build names its bank";
  TempDir etc;
  ScopedEnvironment environment({{"KESTRILON_SYSTEM_CONFIG_DIR", etc.Path().string().c_str()}});
  // With no address from any source, the address is empty.
  EXPECT_EQ(ConfigurationAddress(u""), u"");
  RecordingHost host;
  bool quit = false;
  GetConfigCommand(u"", [&] { quit = true; });
  EXPECT_TRUE(quit);
  const std::vector<nlohmann::ordered_json> events = host.Events();
  ASSERT_EQ(events.size(), 1u);
  const std::string content = events[0]["message"]["content"];
  EXPECT_TRUE(content.starts_with("未配置银行")) << content;
  // The message names both ways of setting a bank: the --config-url option and the system file's
  // path.
  for (const std::string& how : {std::string("--config-url"), (etc / "config-url").string()})
    EXPECT_NE(content.find(how), std::string::npos) << how;
  EXPECT_EQ(content.find("网络"), std::string::npos) << content;
}

#ifndef _WIN32
// The file chooses the bank, and with it the installers its users run: it is used only when it and every
// folder above it (through links too) belong to root and no one else may write them. Otherwise it is
// ignored and the caller is told why.
TEST(DefaultConfigUrlTest, OnlyAFileRootAloneCouldHaveWrittenChoosesTheBank) {
  SKIP_UNLESS_ROOT();
  constexpr uid_t kOtherUser = 65534;
  TempDir root;
  ::chmod(root.Path().c_str(), 0755);
  const std::filesystem::path etc = root / "etc";
  const std::filesystem::path elsewhere = root / "elsewhere";
  const std::u16string bank = u"https://bank.example/assistant.xml";
  struct Case {
    const char* what;
    // Each case receives freshly made etc and elsewhere folders, both mode 0755 and owned by root.
    std::function<void()> make;  // makes etc/config-url (etc and elsewhere exist, mode 0755, root's)
    const char* why;             // in the reason it is ignored; null: used
  };
  auto write = [&](const std::filesystem::path& file) { Testing::WriteFileText(file, Platform::ToUtf8(bank) + "\n"); };
  const Case cases[] = {
      {"root's, mode 0644", [&] { write(etc / "config-url"); }, nullptr},
      {"writable by everyone", [&] { write(etc / "config-url"); ::chmod((etc / "config-url").c_str(), 0666); },
       "may be written by others (mode 0666)"},
      {"writable by its group", [&] { write(etc / "config-url"); ::chmod((etc / "config-url").c_str(), 0664); },
       "may be written by others (mode 0664)"},
      {"another user's", [&] {
         write(etc / "config-url");
         ASSERT_EQ(::chown((etc / "config-url").c_str(), kOtherUser, 0), 0);
       }, "belongs to user 65534, not root"},
      {"in a folder everyone may write", [&] { write(etc / "config-url"); ::chmod(etc.c_str(), 0777); },
       "the folder "},
      {"in another user's folder", [&] {
         write(etc / "config-url");
         ASSERT_EQ(::chown(etc.c_str(), kOtherUser, 0), 0);
       }, "belongs to user 65534, not root"},
      {"a link to root's file", [&] {
         write(elsewhere / "address");
         // A link is followed: its target's owner, mode and folders decide, and a link to root's
         // file in a root folder is used.
         std::filesystem::create_symlink(elsewhere / "address", etc / "config-url");
       }, nullptr},
      {"a link into a folder everyone may write", [&] {
         write(elsewhere / "address");
         ::chmod(elsewhere.c_str(), 0777);
         std::filesystem::create_symlink(elsewhere / "address", etc / "config-url");
       }, "the folder "},
      {"a link to another user's file", [&] {
         write(elsewhere / "address");
         ASSERT_EQ(::chown((elsewhere / "address").c_str(), kOtherUser, 0), 0);
         std::filesystem::create_symlink(elsewhere / "address", etc / "config-url");
       }, "belongs to user 65534, not root"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo((etc / "config-url").c_str(), 0644), 0); }, "is not a plain file"},
  };
  ScopedEnvironment environment({{"KESTRILON_SYSTEM_CONFIG_DIR", etc.c_str()}});
  for (const Case& c : cases) {
    // Both folders are rebuilt for every case so that one case's owners, modes and links cannot
    // affect the next.
    std::filesystem::remove_all(etc);
    std::filesystem::remove_all(elsewhere);
    for (const auto& folder : {etc, elsewhere}) {
      std::filesystem::create_directory(folder);
      ::chmod(folder.c_str(), 0755);
    }
    c.make();
    std::string ignored;
    const std::u16string chosen = DefaultConfigUrl(&ignored);
    if (c.why == nullptr) {
      EXPECT_EQ(chosen, bank) << c.what << ": " << ignored;
      EXPECT_EQ(ignored, "") << c.what;
    } else {
      EXPECT_EQ(chosen, BuiltInConfigUrl()) << c.what;
      EXPECT_NE(ignored.find(c.why), std::string::npos) << c.what << ": " << ignored;
      // Every reason begins with the file's path and " is not used: ".
      EXPECT_EQ(ignored.find((etc / "config-url").string() + " is not used: "), 0u) << c.what << ": " << ignored;
    }
  }
  std::filesystem::remove_all(etc);
  std::string ignored;
  EXPECT_EQ(DefaultConfigUrl(&ignored), BuiltInConfigUrl());
  // When the file does not exist at all, the built-in address is used and nothing is reported.
  EXPECT_EQ(ignored, "") << "no file is nothing to report";
}
#endif

}  // namespace
}  // namespace Kestrilon::Config
