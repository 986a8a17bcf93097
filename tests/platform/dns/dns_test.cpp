// Name resolution through the real resolver, asking a DNS responder of the test's own on loopback.
#include <gtest/gtest.h>

#include "platform/dns/dns.h"
#include "support/dns_test_server.h"
#include "support/scoped_environment.h"

namespace Kestrilon::Platform {
namespace {

using Strings = std::vector<std::string>;

class DnsTest : public ::testing::Test {
 protected:
  Testing::DnsTestServer server_;
  Testing::ScopedEnvironment environment_{{"KESTRILON_DNS_SERVER", server_.Address().c_str()}};
};

TEST_F(DnsTest, AnswersIPv4AddressesInOrderEachOnce) {
  server_.AddA("bank.kestrilon.test", "1.1.1.1");
  server_.AddA("bank.kestrilon.test", "3.3.3.3");
  server_.AddA("twice.kestrilon.test", "5.5.5.5");
  server_.AddA("twice.kestrilon.test", "5.5.5.5");
  EXPECT_EQ(ResolveIPv4Addresses("bank.kestrilon.test"), (Strings{"1.1.1.1", "3.3.3.3"}));
  EXPECT_EQ(ResolveIPv4Addresses("BANK.Kestrilon.Test"), (Strings{"1.1.1.1", "3.3.3.3"}));
  EXPECT_EQ(ResolveIPv4Addresses("twice.kestrilon.test"), (Strings{"5.5.5.5"}));
  EXPECT_TRUE(ResolveIPv4Addresses("missing.kestrilon.test").empty());
  EXPECT_TRUE(ResolveIPv4Addresses("").empty());
  EXPECT_GT(server_.QueriesAnswered(), 0);
}

TEST_F(DnsTest, LocalhostGivesOnlyItsIPv4Address) {
  Strings addresses = ResolveIPv4Addresses("localhost");
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(addresses[0], "127.0.0.1");
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), "::1"), 0);
}

TEST_F(DnsTest, DottedAddressesGoThroughTheReverseLookup) {
  server_.AddPtr("10.9.8.7", "named.kestrilon.test");
  EXPECT_EQ(ResolveIPv4Addresses("10.9.8.7"), (Strings{"10.9.8.7"}));
  EXPECT_TRUE(ResolveIPv4Addresses("10.9.8.6").empty());  // no name for it: not resolved
}

}  // namespace
}  // namespace Kestrilon::Platform
