// The "dns" and "url" items on the machine's real resolver and network: a DNS responder and listening
// sockets of the test's own on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/engine.h"
#include "network_items_fixture.h"
#include "platform/registry/registry.h"
#include "support/dns_test_server.h"
#include "support/scoped_environment.h"

namespace Kestrilon::Assistant {
namespace {

using Testing::MakeGroup;

class DnsItemTest : public ::testing::Test {
 protected:
  int32_t Check(const std::string& name, const std::string& ip) {
    ConfigGroup group = MakeGroup("dns", {name}, ip);
    return CheckGroup(group, false);
  }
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
  Platform::RegistryKey settings;
  ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER,
                                          u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                          Platform::KEY_ALL_ACCESS, settings), 0);
  ASSERT_EQ(settings.SetDword(u"ProxyEnable", 1), 0);
  ASSERT_EQ(settings.SetString(u"ProxyServer", u"proxy.bank.test:3128"), 0);
  const int before = server_.QueriesAnswered();
  EXPECT_EQ(Check("one.bank.test", "1.1.1.1"), kNotSupported);
  EXPECT_EQ(server_.QueriesAnswered(), before);  // nothing was resolved
  ASSERT_EQ(settings.SetDword(u"ProxyEnable", 0), 0);
  EXPECT_EQ(Check("one.bank.test", "1.1.1.1"), kPass);
}

TEST(UrlItem, ARealConnectionToTheSitesPort) {
  Testing::TempMachine machine;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  ConfigGroup open = MakeGroup("url", {"https://127.0.0.1:" + port + "/login.html"});
  EXPECT_EQ(CheckGroup(open, false), kPass);  // no TLS handshake is needed
  ::close(listener);                           // nothing listens there any more
  ConfigGroup closed = MakeGroup("url", {"http://127.0.0.1:" + port + "/"});
  EXPECT_EQ(CheckGroup(closed, false), kFail);
  EXPECT_EQ(FixGroup(closed), kNotSupported);
  ConfigGroup bad = MakeGroup("url", {"not a url"});
  EXPECT_EQ(CheckGroup(bad, false), kFail);
}

}  // namespace
}  // namespace Kestrilon::Assistant
