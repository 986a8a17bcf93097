// do_check, do_fix and do_install end to end: kestrilon-shell loads the demo bank's configuration from a
// loopback server and works on a throw-away image (Linux) or on the test run's own Windows (the Wine
// prefix), and the machine's own tools show what the repair wrote.
#include <gtest/gtest.h>

#include <regex>

#include "support/http_test_server.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"
#include "tools/kestrilon-shell/shell_runner.h"
#include "util/digest.h"
#ifdef _WIN32
#include <algorithm>
#include <set>

#include "platform/certstore/certstore.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/zones/zones.h"
#include "support/restricted_registry_key.h"
#include "support/saved_registry.h"
#endif

namespace Kestrilon::Testing {
namespace {

const std::filesystem::path kDemoBank = std::filesystem::path(KESTRILON_TEST_SOURCE_DIR) / "examples/demo-bank";

// The demo bank's document with its placeholders filled in, as its own server does.
std::string DemoDocument(const std::string& base) {
  const std::string text = ReadFileText(kDemoBank / "config.xml");
  const std::regex placeholder(R"(\{\{(BASE|MD5|SHA1)(?::([^}]+))?\}\})");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    const std::string kind = (*it)[1];
    if (kind == "BASE") out += base;
    else {
      const std::string file = ReadFileText(kDemoBank / (*it)[2].str());
      out += kind == "MD5" ? Util::Md5Hex(file) : Util::Sha1Hex(file);
    }
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

std::string Result(const std::string& text) { return R"({"result":")" + text + R"(","kind":"VT_BSTR"})"; }

bool HasLine(const ShellRun& run, const std::string& line) {
  for (const std::string& l : run.lines)
    if (l == line) return true;
  ADD_FAILURE() << "no line \"" << line << "\" in:\n" << ::testing::PrintToString(run.lines) << run.errors;
  return false;
}

std::string Escaped(std::string text) { return std::regex_replace(text, std::regex("\""), "\\\""); }

// The machine the shell works on, prepared and read as its own tools do. On Linux: a throw-away image
// and kestrilon-machine. On Windows: the prefix itself, left as it was found (its registry put back by a
// TempMachine, and what the demo bank's rows write outside the keys that one watches: values in keys
// that were there, the certificates and the stores' keys, the cached document); reg.exe reads the
// registry, the stores and zones are read through their facilities.
class ShellMachine {
 public:
#ifdef _WIN32
  ShellMachine() {
    for (const char16_t* store : kStores) before_.push_back(UserCertificates(store));
    std::error_code error;
    cacheExisted_ = std::filesystem::exists(cache_, error);
    for (const auto& entry : std::filesystem::directory_iterator(cache_, error)) cached_.insert(entry.path());
  }
  ~ShellMachine() {
    for (size_t i = 0; i < std::size(kStores); ++i)
      for (const Platform::DerCertificate& der : UserCertificates(kStores[i]))
        if (std::find(before_[i].begin(), before_[i].end(), der) == before_[i].end())
          Platform::RemoveStoreCertificate(Platform::CertStoreLocation::CurrentUser, kStores[i], der);
    std::error_code error;
    if (!cacheExisted_) {
      std::filesystem::remove_all(cache_, error);
      return;
    }
    std::vector<std::filesystem::path> added;
    for (const auto& entry : std::filesystem::directory_iterator(cache_, error))
      if (!cached_.count(entry.path())) added.push_back(entry.path());
    for (const std::filesystem::path& path : added) std::filesystem::remove_all(path, error);
  }
#endif
  // The shell's arguments on this machine, `arguments` after them.
  std::vector<std::string> Shell(std::vector<std::string> arguments = {}) const { return OnMachine(image_, arguments); }
  // A fresh image (the prefix is there already).
  void Init() const {
#ifndef _WIN32
    Tool({"init"});
#endif
  }
  // reg query as the 64-bit reg.exe prints it.
  ShellRun RegQuery(std::vector<std::string> arguments) const {
#ifdef _WIN32
    arguments.insert(arguments.begin(), "query");
    arguments.push_back("/reg:64");
    const std::optional<std::u16string> windows = Platform::GetWindowsEnvironmentVariable(u"SystemRoot");
    return RunShell(Platform::ToHostPath(windows.value_or(u"C:\\windows") + u"\\System32\\reg.exe"), arguments, "");
#else
    arguments.insert(arguments.begin(), {"--machine", image_.string(), "reg", "query"});
    return RunShell(MachineTool(), arguments, "");
#endif
  }
  // A zone's level index, as kestrilon-machine zone level sets it.
  void SetZoneLevel(int zone, int index) const {
#ifdef _WIN32
    EXPECT_EQ(Platform::SetZoneLevel(zone, index), Platform::S_OK);
#else
    Tool({"zone", "level", std::to_string(zone), std::to_string(index)});
#endif
  }
  // The user's certificates of a store, as kestrilon-machine cert list prints them; on Windows only those
  // added since the test began.
  std::vector<std::string> Certificates(const std::string& store) const {
#ifdef _WIN32
    std::vector<std::string> lines;
    const size_t index = std::find(std::begin(kStores), std::end(kStores), Platform::ToUtf16(store)) - std::begin(kStores);
    for (const Platform::DerCertificate& der : UserCertificates(Platform::ToUtf16(store))) {
      if (index < before_.size() && std::find(before_[index].begin(), before_[index].end(), der) != before_[index].end())
        continue;
      const std::optional<Platform::CertificateDetails> d = Platform::DescribeCertificate(der);
      if (!d) continue;
      lines.push_back(Platform::ToUtf8(d->subject + u" | " + d->issuer + u" | " + d->serialNumber + u" | " + d->notBefore +
                                       u" - " + d->notAfter + u" | " + d->thumbprint));
    }
    return lines;
#else
    return Tool({"cert", "list", store}).lines;
#endif
  }
  // The zone of an address, as kestrilon-machine zone map prints it.
  std::vector<std::string> ZoneOf(const std::string& url) const {
#ifdef _WIN32
    uint32_t zone = 0;
    EXPECT_EQ(Platform::MapUrlToZone(Platform::ToUtf16(url), zone), Platform::S_OK);
    return {std::to_string(zone)};
#else
    return Tool({"zone", "map", url}).lines;
#endif
  }
  // The sites of the Compatibility View list in force, as kestrilon-machine zone compat prints them.
  std::vector<std::string> CompatibilityList() const {
#ifdef _WIN32
    std::vector<std::string> sites;
    uint32_t type = 0;
    std::vector<uint8_t> value;
    if (Platform::RegGetUSValue(u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData",
                                u"UserFilter", &type, value) != Platform::ERROR_SUCCESS)
      return sites;
    const auto walk = Platform::WalkUserFilter(value.data(), value.size(), [&](std::u16string_view site) {
      sites.push_back(Platform::ToUtf8(site));
      return false;
    });
    EXPECT_NE(walk, Platform::UserFilterWalk::Damaged);
    return sites;
#else
    return Tool({"zone", "compat"}).lines;
#endif
  }

 private:
#ifdef _WIN32
  static constexpr const char16_t* kStores[] = {u"ROOT", u"CA"};
  static constexpr const char16_t* kBrowserMain = u"Software\\Microsoft\\Internet Explorer\\Main";
  static constexpr const char16_t* kInternetSettings = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  static constexpr const char16_t* kUserStores = u"Software\\Microsoft\\SystemCertificates";
  static constexpr const char16_t* kMachineStores[] = {
      u"SOFTWARE\\Microsoft\\SystemCertificates\\CA", u"SOFTWARE\\Microsoft\\SystemCertificates\\My",
      u"SOFTWARE\\Microsoft\\SystemCertificates\\Root", u"SOFTWARE\\Microsoft\\SystemCertificates\\Trust"};
  static std::vector<Platform::DerCertificate> UserCertificates(std::u16string_view store) {
    return Platform::EnumerateStoreCertificates(Platform::CertStoreLocation::CurrentUser, store);
  }
  TempMachine machine_;
  const std::filesystem::path image_ = machine_.Root();
  // The values the registry group sets in keys a fresh Windows has.
  const SavedRegistryValue tabs_{Platform::HKEY_CURRENT_USER, kBrowserMain, u"TabProcGrowth"};
  const SavedRegistryValue images_{Platform::HKEY_CURRENT_USER, kBrowserMain, u"Display Inline Images"};
  const SavedRegistryValue http11_{Platform::HKEY_LOCAL_MACHINE, kInternetSettings, u"EnableHttp1_1",
                                   Platform::KEY_WOW64_64KEY};
  // The stores' keys, which opening a store makes.
  const RemovedRegistryKey userStores_{Platform::HKEY_CURRENT_USER, kUserStores};
  const RemovedRegistryKey machineStores_[std::size(kMachineStores)] = {
      {Platform::HKEY_LOCAL_MACHINE, kMachineStores[0], Platform::KEY_WOW64_64KEY},
      {Platform::HKEY_LOCAL_MACHINE, kMachineStores[1], Platform::KEY_WOW64_64KEY},
      {Platform::HKEY_LOCAL_MACHINE, kMachineStores[2], Platform::KEY_WOW64_64KEY},
      {Platform::HKEY_LOCAL_MACHINE, kMachineStores[3], Platform::KEY_WOW64_64KEY}};
  std::vector<std::vector<Platform::DerCertificate>> before_;
  const std::filesystem::path cache_ = Platform::ToHostPath(Platform::InternetCacheFolder()) / "Content.IE5";
  bool cacheExisted_ = false;
  std::set<std::filesystem::path> cached_;
#else
  static std::filesystem::path MachineTool() { return BuiltShell().parent_path() / "kestrilon-machine"; }
  ShellRun Tool(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--machine", image_.string()});
    const ShellRun run = RunShell(MachineTool(), args, "");
    EXPECT_EQ(run.status, 0) << run.errors;
    return run;
  }
  TempDir temp_;
  const std::filesystem::path image_ = temp_ / "image";
#endif
};

TEST(ChecksThroughShell, RegistryGroupIsCheckedRepairedAndItemsDetected) {
  HttpTestServer server;
  server.Route("/config.xml", [&](const auto&, auto& response) { response.body = DemoDocument(server.Url("/")); });
  ASSERT_TRUE(server.Start());
  const ShellMachine machine;

  const std::string input = "[\"save_settings\",\"ConfigUrl\",\"" + server.Url("/config.xml") + "\"]\n"
                            "[\"get_config\"]\n"
                            "[\"do_check\",\"registry\"]\n"
                            "[\"do_fix\",\"registry\"]\n"
                            "[\"do_check\",\"registry\"]\n"
                            "[\"do_check\",0]\n"
                            "[\"do_install\",\"iehomepage\"]\n"
                            "[\"do_check\",\"nosuchrow\"]\n"
                            "[\"do_check\",99]\n";
  const ShellRun run = RunShell(BuiltShell(), machine.Shell(), input);
  ASSERT_EQ(run.status, 0) << run.errors;
  std::vector<std::string> answers;  // result lines only, without the page events of get_config
  for (const std::string& line : run.lines)
    if (line.starts_with("{\"result\"")) answers.push_back(line);
  const std::vector<std::string> expected = {
      R"({"result":null,"kind":"VT_EMPTY"})",
      R"({"result":null,"kind":"VT_EMPTY"})",
      Result(Escaped(R"({ "type" : "registry", "result" : false})")),
      Result(Escaped(R"({ "type" : "registry", "result" : true})")),
      Result(Escaped(R"({ "type" : "registry", "result" : true})")),
      Result(Escaped(R"({ "index" : 0, "result" : 3})")),
      Result(Escaped(R"({ "type" : "iehomepage", "result" : true})")),
      Result(Escaped(R"({ "type" : "nosuchrow", "result" : false})")),
      R"({"result":null,"kind":"VT_EMPTY"})",
  };
  EXPECT_EQ(answers, expected) << run.errors;

  // What the repair wrote, as reg query shows it (the 64-bit view, as the 64-bit reg.exe).
  const ShellRun query = machine.RegQuery({"HKCU\\Software\\KestrilonDemoBank\\Browser"});
  ASSERT_EQ(query.status, 0) << query.errors;
  EXPECT_TRUE(HasLine(query, "    SecureProtocolsMarker    REG_BINARY    01000000"));
  const ShellRun bit64 = machine.RegQuery({"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "/v",
                                           "EnableHttp1_1"});
  ASSERT_EQ(bit64.status, 0) << bit64.errors;
  EXPECT_TRUE(HasLine(bit64, "    EnableHttp1_1    REG_DWORD    0x1"));
#ifdef _WIN32
  // reg.exe writes to a pipe in the console's code page, which has no Chinese under Wine's default locale.
  Platform::RegistryKey demoBank;
  std::u16string name;
  ASSERT_EQ(Platform::RegistryKey::Open(Platform::HKEY_CURRENT_USER, u"Software\\KestrilonDemoBank", Platform::KEY_READ,
                                        demoBank),
            0);
  EXPECT_EQ(demoBank.GetString(u"Bank", name), 0);
  EXPECT_EQ(name, u"Kestrilon演示银行");
#else
  const ShellRun bank = machine.RegQuery({"HKCU\\Software\\KestrilonDemoBank", "/v", "Bank"});
  EXPECT_TRUE(HasLine(bank, "    Bank    REG_SZ    Kestrilon演示银行"));
#endif
}

#ifdef _WIN32
// A support person's shell, without an administrator's rights: the bank's key and the home-page policy
// grant everyone reading alone, as they do a user on Windows. Every check answers as it reads, and a
// repair the system refuses fails and says on standard error what was refused.
TEST(ChecksThroughShell, WithoutTheRightsToRepairChecksAnswerAndARefusedRepairSaysSo) {
  HttpTestServer server;
  server.Route("/config.xml", [](const auto&, auto& response) {
    response.body = R"(<?xml version="1.0" encoding="utf-8"?>
<checkitems version="1.0" bank="Rights">
  <config type="registry">
    <entry type="reg_dword" name="Right" value="1">HKLM\SOFTWARE\KestrilonRights</entry>
  </config>
  <config type="iehomepage"/>
</checkitems>
)";
  });
  ASSERT_TRUE(server.Start());
  TempMachine machine;
  const std::u16string bankKey = u"SOFTWARE\\KestrilonRights";
  const std::u16string policyKey = u"SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
  const RemovedRegistryKey policyMade(Platform::HKEY_CURRENT_USER, policyKey);
  Platform::RegistryKey key;
  ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_LOCAL_MACHINE, bankKey, Platform::KEY_ALL_ACCESS, key), 0);
  ASSERT_EQ(key.SetDword(u"Right", 1), 0);
  ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER, policyKey, Platform::KEY_ALL_ACCESS, key), 0);
  ASSERT_EQ(key.SetDword(u"HomePage", 1), 0);
  key.Close();
  const RestrictedRegistryKey bankReadOnly(Platform::HKEY_LOCAL_MACHINE, bankKey, Platform::KEY_READ);
  const RestrictedRegistryKey policyReadOnly(Platform::HKEY_CURRENT_USER, policyKey, Platform::KEY_READ);
  ASSERT_TRUE(bankReadOnly.Restricted() && policyReadOnly.Restricted());

  const std::string input = "[\"save_settings\",\"ConfigUrl\",\"" + server.Url("/config.xml") + "\"]\n"
                            "[\"get_config\"]\n"
                            "[\"do_check\",\"registry\"]\n"
                            "[\"do_check\",\"iehomepage\"]\n"
                            "[\"do_fix\",\"iehomepage\"]\n";
  const ShellRun run = RunShell(BuiltShell(), OnMachine(machine.Root()), input);
  ASSERT_EQ(run.status, 0) << run.errors;
  std::vector<std::string> answers;
  for (const std::string& line : run.lines)
    if (line.starts_with("{\"result\"") && line.find("VT_BSTR") != std::string::npos) answers.push_back(line);
  const std::vector<std::string> expected = {
      Result(Escaped(R"({ "type" : "registry", "result" : true})")),
      Result(Escaped(R"({ "type" : "iehomepage", "result" : false})")),
      Result(Escaped(R"({ "type" : "iehomepage", "result" : false})")),
  };
  EXPECT_EQ(answers, expected) << run.errors;
  EXPECT_NE(run.errors.find("kestrilon: HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel"
                            " value \"Homepage\" was not repaired: access is denied (the repair needs an administrator's rights)"),
            std::string::npos)
      << run.errors;
}
#endif

// The zone, trusted-site, compatibility and CFCA rows: answered for real, repaired on the machine, the root
// certificate asked for through the host's question.
TEST(ChecksThroughShell, ZoneTrustCompatibilityAndCfcaRowsAreRepairedIntoTheImage) {
  HttpTestServer server;
  server.Route("/config.xml", [&](const auto&, auto& response) { response.body = DemoDocument(server.Url("/")); });
  ASSERT_TRUE(server.Start());
  const ShellMachine machine;
  machine.Init();
  // Wine's zone manager has no template policies to copy into a zone: the level row is left out there.
  const bool levels = !RunningUnderWine();
  // On Windows the system asks its own question before a new root enters the user's store (Wine asks
  // none): the host's question, and a repair the user declines, are the image's.
#ifdef _WIN32
  const bool hostAsksForRoots = false;
#else
  const bool hostAsksForRoots = true;
#endif
  if (levels) machine.SetZoneLevel(3, 5);  // the Internet zone at high, away from its recommended level
  auto answersOf = [](const ShellRun& run) {
    std::vector<std::string> answers;  // results and questions, without the page events of get_config
    for (const std::string& line : run.lines)
      if (line.starts_with("{\"result\"") || line.starts_with("{\"ask\"")) answers.push_back(line);
    return answers;
  };
  auto row = [](const std::string& type, bool passes) {
    return Result(Escaped(R"({ "type" : ")" + type + R"(", "result" : )" + (passes ? "true" : "false") + "}"));
  };
  const std::string empty = R"({"result":null,"kind":"VT_EMPTY"})";

  std::string input = "[\"save_settings\",\"ConfigUrl\",\"" + server.Url("/config.xml") + "\"]\n[\"get_config\"]\n";
  std::vector<std::string> expected = {empty, empty};
  if (levels) {
    input += "[\"do_check\",\"level\"]\n";
    expected.push_back(row("level", false));
  }
  input += "[\"do_check\",\"trust\"]\n[\"do_check\",\"compatibility\"]\n[\"do_check\",\"cfca\"]\n";
  expected.insert(expected.end(), {row("trust", true), row("compatibility", true), row("cfca", false)});
  if (levels) {
    input += "[\"do_fix\",\"level\"]\n[\"do_check\",\"level\"]\n";
    expected.insert(expected.end(), {row("level", true), row("level", true)});
  }
  if (hostAsksForRoots) input += "[\"do_fix\",\"cfca\"]\n";
  const ShellRun declined = RunShell(BuiltShell(), machine.Shell({"--answer", "no"}), input);
  ASSERT_EQ(declined.status, 0) << declined.errors;
  std::vector<std::string> answers = answersOf(declined);
  ASSERT_EQ(answers.size(), expected.size() + (hostAsksForRoots ? 2 : 0)) << ::testing::PrintToString(declined.lines);
  EXPECT_EQ(std::vector<std::string>(answers.begin(), answers.begin() + expected.size()), expected);
  if (hostAsksForRoots) {
    const std::string& question = answers[expected.size()];
    EXPECT_NE(question.find("CFCA Root CA"), std::string::npos) << question;
    EXPECT_NE(question.find(R"("answer":7)"), std::string::npos) << question;
    EXPECT_EQ(answers.back(), row("cfca", false));
    EXPECT_EQ(machine.Certificates("CA").size(), 0u);  // nothing installed without the root
  }

  const ShellRun accepted = RunShell(BuiltShell(), machine.Shell({"--answer", "yes"}),
                                     "[\"get_config\"]\n[\"do_fix\",\"cfca\"]\n[\"do_check\",\"cfca\"]\n"
                                     "[\"do_check\",\"trust\"]\n");
  ASSERT_EQ(accepted.status, 0) << accepted.errors;
  answers = answersOf(accepted);
  if (hostAsksForRoots) {
    ASSERT_EQ(answers.size(), 5u) << ::testing::PrintToString(accepted.lines);
    EXPECT_NE(answers[1].find(R"("answer":6)"), std::string::npos) << answers[1];
    answers.erase(answers.begin() + 1);
  }
  ASSERT_EQ(answers.size(), 4u) << ::testing::PrintToString(accepted.lines);
  EXPECT_EQ(answers[1], row("cfca", true));
  EXPECT_EQ(answers[2], row("cfca", true));
  EXPECT_EQ(answers[3], row("trust", true));

  const std::vector<std::string> roots = machine.Certificates("ROOT");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_TRUE(roots[0].starts_with("C=CN, O=CFCA Root CA | C=CN, O=CFCA Root CA | 39446898 | ")) << roots[0];
  EXPECT_EQ(machine.Certificates("CA").size(), 4u);
  EXPECT_EQ(machine.ZoneOf("https://corp.kestrilon-bank.example/login"), std::vector<std::string>{"2"});
  EXPECT_EQ(machine.CompatibilityList(), std::vector<std::string>{"kestrilon-bank.example"});
}

}  // namespace
}  // namespace Kestrilon::Testing
