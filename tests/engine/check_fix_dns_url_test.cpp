// The "dns" and "url" items on the machine's real resolver and network: a DNS responder (Linux) and
// listening sockets of the test's own on loopback.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "network_items_fixture.h"
#include "platform/registry/registry.h"
#include "support/systems.h"
#include "support/test_socket.h"
#ifndef _WIN32
#include "support/dns_test_server.h"
#include "support/scoped_environment.h"
#endif

namespace Kestrilon::Assistant {
namespace {

using Testing::MakeGroup;

// Turns the browser's proxy on or off for the signed-in user (the test's machine puts the key back).
void SetProxy(bool enabled) {
  Platform::RegistryKey settings;
  ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER,
                                          u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                          Platform::KEY_ALL_ACCESS, settings), 0);
  ASSERT_EQ(settings.SetDword(u"ProxyEnable", enabled ? 1 : 0), 0);
  ASSERT_EQ(settings.SetString(u"ProxyServer", u"proxy.bank.test:3128"), 0);
}

int32_t CheckDns(const std::string& name, const std::string& ip) {
  ConfigGroup group = MakeGroup("dns", {name}, ip);
  return CheckGroup(group, false);
}

// Only what the machine answers without asking a nameserver: loopback's name and address.
TEST(DnsItemLocal, NamesTheMachineKnowsWithoutAServer) {
  Testing::TempMachine machine;
  struct Case {
    const char* name;
    const char* ip;
    int32_t expected;
  } cases[] = {
      {"localhost", "127.0.0.1", kPass},
      {"localhost", "127.0.0.2|127.0.0.1", kPass},
      {"localhost", "127.0.0.2", kFail},
      {"localhost", "", kFail},
      {"127.0.0.1", "127.0.0.1", kPass},  // a dotted address the reverse lookup knows
      {"", "127.0.0.1", kFail},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckDns(c.name, c.ip), c.expected) << c.name << " ip=" << c.ip;
  SetProxy(true);
  EXPECT_EQ(CheckDns("localhost", "127.0.0.1"), kNotSupported);
  SetProxy(false);
  EXPECT_EQ(CheckDns("localhost", "127.0.0.1"), kPass);
  ConfigGroup group = MakeGroup("dns", {"localhost"}, "127.0.0.2");
  EXPECT_EQ(FixGroup(group), kNotSupported);
}

#ifdef _WIN32
TEST(DnsItemTest, AnswersFromAResponderOfTheTestsOwn) {
  KESTRILON_SKIP_ON_WINDOWS("Windows offers no way to point one lookup at a nameserver on a port of our choosing");
}
#else
class DnsItemTest : public ::testing::Test {
 protected:
  static int32_t Check(const std::string& name, const std::string& ip) { return CheckDns(name, ip); }
  Testing::TempMachine machine_;
  Testing::DnsTestServer server_;
  Testing::ScopedEnvironment environment_{{"KESTRILON_DNS_SERVER", server_.Address().c_str()}};
};

TEST_F(DnsItemTest, EveryResolvedAddressMustBeAccepted) {
  server_.AddA("one.bank.test", "1.1.1.1");
  server_.AddA("two.bank.test", "1.1.1.1");
  server_.AddA("two.bank.test", "3.3.3.3");
  server_.AddPtr("10.9.8.7", "named.bank.test");
  struct Case {
    const char* name;
    const char* ip;
    int32_t expected;
  } cases[] = {
      {"one.bank.test", "1.1.1.1|2.2.2.2", kPass},
      {"ONE.bank.test", "2.2.2.2|1.1.1.1", kPass},
      {"two.bank.test", "1.1.1.1|2.2.2.2", kFail},
      {"two.bank.test", "3.3.3.3|1.1.1.1", kPass},
      {"none.bank.test", "1.1.1.1|2.2.2.2", kFail},
      {"one.bank.test", "1.1.1.1|", kPass},         // a final separator adds nothing
      {"one.bank.test", "2.2.2.2||1.1.1.1", kPass}, // an empty piece between two matches nothing
      {"one.bank.test", " 1.1.1.1", kFail},         // addresses compare exactly
      {"one.bank.test", "", kFail},
      {"localhost", "127.0.0.1", kPass},            // ::1 is not counted
      {"10.9.8.7", "10.9.8.7", kPass},              // a dotted address known to the reverse lookup
      {"10.9.8.6", "10.9.8.6", kFail},              // one it does not know
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.name, c.ip), c.expected) << c.name << " ip=" << c.ip;
  ConfigGroup group = MakeGroup("dns", {"none.bank.test"}, "1.1.1.1");
  EXPECT_EQ(FixGroup(group), kNotSupported);
}

TEST_F(DnsItemTest, AProxyMakesTheAnswerMeaningless) {
  server_.AddA("one.bank.test", "1.1.1.1");
  SetProxy(true);
  const int before = server_.QueriesAnswered();
  EXPECT_EQ(Check("one.bank.test", "1.1.1.1"), kNotSupported);
  EXPECT_EQ(server_.QueriesAnswered(), before);  // nothing was resolved
  SetProxy(false);
  EXPECT_EQ(Check("one.bank.test", "1.1.1.1"), kPass);
}
#endif

TEST(UrlItem, ARealConnectionToTheSitesPort) {
  Testing::TempMachine machine;
  Testing::PrepareSockets();
  uint16_t listening = 0;
  Testing::TestSocket listener = Testing::ListenOnLoopback(listening, 4);
  ASSERT_TRUE(listener.IsOpen());
  const std::string port = std::to_string(listening);

  ConfigGroup open = MakeGroup("url", {"https://127.0.0.1:" + port + "/login.html"});
  EXPECT_EQ(CheckGroup(open, false), kPass);  // no TLS handshake is needed
  listener.Reset();                            // nothing listens there any more
  ConfigGroup closed = MakeGroup("url", {"http://127.0.0.1:" + port + "/"});
  EXPECT_EQ(CheckGroup(closed, false), kFail);
  EXPECT_EQ(FixGroup(closed), kNotSupported);
  ConfigGroup bad = MakeGroup("url", {"not a url"});
  EXPECT_EQ(CheckGroup(bad, false), kFail);
}

}  // namespace
}  // namespace Kestrilon::Assistant
