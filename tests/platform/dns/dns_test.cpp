// Name resolution through the real resolver: on Linux asking a DNS responder of the test's own on
// loopback; on both systems the names the machine knows without asking any server.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dns/dns.h"
#include "support/systems.h"
#ifndef _WIN32
#include "support/dns_test_server.h"
#include "support/scoped_environment.h"
#endif

namespace Kestrilon::Platform {
namespace {

using Strings = std::vector<std::string>;

// Only names the hosts file answers and loopback addresses: an unknown name would go to the machine's
// own nameserver, which a test may not ask.
TEST(DnsLocal, LoopbackNamesAndAddressesResolveWithoutAServer) {
  Strings localhost = ResolveIPv4Addresses("localhost");
  ASSERT_FALSE(localhost.empty());
  EXPECT_EQ(localhost[0], "127.0.0.1");
  EXPECT_EQ(std::count(localhost.begin(), localhost.end(), "::1"), 0);  // IPv4 only
  EXPECT_EQ(ResolveIPv4Addresses("127.0.0.1"), (Strings{"127.0.0.1"}));
  EXPECT_EQ(LookUpFirstIPv4Address("localhost"), std::optional<std::string>("127.0.0.1"));
  EXPECT_TRUE(ResolveIPv4Addresses("").empty());
  EXPECT_TRUE(ResolveIPv4Addresses(std::string_view("local\0host", 10)).empty());
  EXPECT_EQ(LookUpFirstIPv4Address(""), std::nullopt);
}

#ifdef _WIN32
TEST(DnsTest, AnswersFromAResponderOfTheTestsOwn) {
  KESTRILON_SKIP_ON_WINDOWS("Windows offers no way to point one lookup at a nameserver on a port of our choosing");
}
#else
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
#endif

}  // namespace
}  // namespace Kestrilon::Platform
