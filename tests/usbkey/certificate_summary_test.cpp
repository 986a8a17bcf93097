// The certificate summary: serial, names and local dates exactly as the page shows them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/text/text.h"
#include "support/systems.h"
#include "usbkey/key_token_fixture.h"
#include "usbkey/usbkey.h"

namespace Kestrilon::UsbKey {
namespace {

using Testing::CertificateSpec;
using Testing::MakeCertificate;

// Builds a DER certificate from the spec, where an empty spec gives the defaults (serial 010203,
// the Test Root issuer, the Holder subject), and returns its summary as UTF-8 so that it compares
// with the literals.
std::string Summary(const CertificateSpec& wanted) { return Platform::ToUtf8(SummarizeCertificate(MakeCertificate(wanted))); }

// The Windows build's test runs with TZ=CST-8, Wine's zone for the whole run (tests/usbkey/CMakeLists.txt).
class CertificateSummaryTest : public ::testing::Test {
 protected:
  // Every test starts in the zone that the expected dates are written for, and a failed switch
  // stops the test before any date is checked.
  void SetUp() override { ASSERT_TRUE(zone_.Use("CST-8")); }
  // Returns false when the zone cannot be set.
  bool UseZone(const char* zone) { return zone_.Use(zone); }
  Testing::ScopedTimeZone zone_;
};

// Wine's CertNameToStrW quotes some plain UTF-8 values ("CN=\"Test Root\"") and writes an unknown
// attribute without its "OID." prefix, unlike Windows'.
#define KESTRILON_SKIP_NAMES_UNDER_WINE() KESTRILON_SKIP_UNDER_WINE("Wine's CertNameToStrW quotes some plain values")

TEST_F(CertificateSummaryTest, FourFieldsInOrder) {
  const std::string summary = Summary({});
  // The summary is four fields joined by ';'. The serial is what precedes the first separator, and
  // the substring from the last one keeps the ';' itself.
  EXPECT_EQ(summary.substr(0, summary.find(';')), "010203");
  EXPECT_EQ(summary.substr(summary.rfind(';')), ";2017年03月02日到2019年03月02日");
  // Only the full string depends on how the system writes names, so it alone comes after the skip.
  KESTRILON_SKIP_NAMES_UNDER_WINE();
  EXPECT_EQ(summary, "010203;CN=Test Root, O=Test CA, C=CN;CN=Holder, O=Bank, C=CN;2017年03月02日到2019年03月02日");
}

TEST_F(CertificateSummaryTest, SerialIsItsBytesMostSignificantFirst) {
  const struct {
    std::vector<uint8_t> serial;
    std::string text;
  } cases[] = {
      {{0x03, 0x02, 0x01}, "030201"},
      {{0x8F, 0x01}, "008f01"},  // the byte that keeps it positive is part of the stored serial
      {{0x7A}, "7a"},
      {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB},
       "010000000000000000000000000000" "00ab"},
  };
  // Each byte becomes two lowercase hex digits and none is dropped: 0x7A gives 7a, and the 17-byte
  // serial gives all 34 digits.
  for (const auto& c : cases) {
    CertificateSpec wanted;
    wanted.serial = c.serial;
    const std::string summary = Summary(wanted);
    EXPECT_EQ(summary.substr(0, summary.find(';')), c.text);
  }
}

TEST_F(CertificateSummaryTest, NamesAreWrittenMostSpecificFirst) {
  KESTRILON_SKIP_NAMES_UNDER_WINE();
  const struct {
    std::vector<std::pair<std::string, std::string>> name;
    std::string text;
  } cases[] = {
      {{{"C", "CN"}, {"ST", "北京"}, {"L", "海淀"}, {"O", "中国某银行"}, {"OU", "个人网银"}, {"CN", "张三"}},
       "CN=张三, OU=个人网银, O=中国某银行, L=海淀, S=北京, C=CN"},
      {{{"O", "Bank"}, {"CN", "Holder"}, {"+emailAddress", "holder@example.com"}},
       "CN=Holder + E=holder@example.com, O=Bank"},
      {{{"O", "Bank, Ltd."}, {"CN", "say \"hi\""}}, "CN=\"say \"\"hi\"\"\", O=\"Bank, Ltd.\""},
      {{{"DC", "example"}, {"serialNumber", "110101"}, {"1.2.3.4", "x"}}, "OID.1.2.3.4=x, SERIALNUMBER=110101, DC=example"},
  };
  // The spec lists attributes from C down to CN, and the summary reverses them. It writes ST as S
  // and emailAddress as E, joined to its CN by " + ". It quotes a value that holds a comma or a
  // quote, doubling the inner quotes, and gives an unknown OID the OID. prefix.
  for (const auto& c : cases) {
    CertificateSpec wanted;
    wanted.subject = c.name;
    const std::string summary = Summary(wanted);
    // The subject starts after the second ';'. In "010203;CN=Test Root, O=Test CA, C=CN;..." the
    // first find lands at 6, the second search starts at 7 and stops after C=CN, and one past it
    // is the subject's first letter; the subject ends at the last ';'.
    const size_t subjectStart = summary.find(';', summary.find(';') + 1) + 1;
    EXPECT_EQ(summary.substr(subjectStart, summary.rfind(';') - subjectStart), c.text);
  }
}

TEST_F(CertificateSummaryTest, DatesAreLocalDates) {
  const struct {
    const char* zone;
    int64_t notBefore, notAfter;
    std::string validity;
  } cases[] = {
      {"CST-8", 1488414600, 1551486600, "2017年03月02日到2019年03月02日"},  // eight hours east of UTC
      {"EST5", 1488414600, 1551486600, "2017年03月01日到2019年03月01日"},   // five hours west
      {"UTC0", 1488414600, 1551486600, "2017年03月02日到2019年03月02日"},
      {"EST5", 2556144000, 2556144000, "2050年12月31日到2050年12月31日"},   // 2051-01-01 00:00 UTC, a GeneralizedTime
      {"CST-8", 946684799, 946684799, "2000年01月01日到2000年01月01日"},    // 1999-12-31 23:59:59 UTC
  };
  for (const auto& c : cases) {
    // A zone that cannot be set skips the test under Wine and fails it elsewhere.
    if (!UseZone(c.zone)) {
      KESTRILON_SKIP_UNDER_WINE("Wine takes its time zone from the TZ its process started with");
      FAIL() << "cannot use the time zone " << c.zone;
    }
    CertificateSpec wanted;
    wanted.notBefore = c.notBefore;
    wanted.notAfter = c.notAfter;
    const std::string summary = Summary(wanted);
    // 1488414600 is 2017-03-02 00:30 UTC, which is 08:30 that day in CST-8 but 19:30 on March 1 in
    // EST5, so only the local date differs.
    EXPECT_EQ(summary.substr(summary.rfind(';') + 1), c.validity) << c.zone;
  }
}

TEST_F(CertificateSummaryTest, UndecodableCertificateGivesNothing) {
  // Empty input, a few bytes that are no certificate, and the first half of a real one all give
  // the empty summary rather than partial fields.
  EXPECT_EQ(SummarizeCertificate({}), u"");
  EXPECT_EQ(SummarizeCertificate({0x30, 0x03, 0x02, 0x01, 0x01}), u"");
  auto truncated = MakeCertificate({});
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(SummarizeCertificate(truncated), u"");
}

}  // namespace
}  // namespace Kestrilon::UsbKey
