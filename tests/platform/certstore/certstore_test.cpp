// Certificate stores in the registry layout Windows uses: the machine image's on Linux, crypt32's on
// Windows (the test run's Wine prefix, whose stores are not empty: the tests look at what they change).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/certstore/certstore.h"
#include "platform/registry/registry.h"
#include "support/systems.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

void AppendProperty(std::vector<uint8_t>& blob, uint32_t id, const std::vector<uint8_t>& data) {
  for (uint32_t word : {id, 1u, static_cast<uint32_t>(data.size())})
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(word >> (8 * i)));
  blob.insert(blob.end(), data.begin(), data.end());
}

TEST(CertificateBlob, FindsTheCertificateAmongOtherProperties) {
  DerCertificate der = {0x30, 0x03, 0x02, 0x01, 0x05};
  DerCertificate decoded;
  std::vector<uint8_t> blob = EncodeCertificateBlob(der);
  ASSERT_TRUE(DecodeCertificateBlob(blob.data(), blob.size(), decoded));
  EXPECT_EQ(decoded, der);

  // As Windows writes them: hash and key-identifier properties come first.
  std::vector<uint8_t> windows;
  AppendProperty(windows, 3, std::vector<uint8_t>(20, 0xAB));
  AppendProperty(windows, 20, std::vector<uint8_t>(20, 0xCD));
  AppendProperty(windows, 32, der);
  decoded.clear();
  ASSERT_TRUE(DecodeCertificateBlob(windows.data(), windows.size(), decoded));
  EXPECT_EQ(decoded, der);

  std::vector<uint8_t> truncated(windows.begin(), windows.end() - 1);
  EXPECT_FALSE(DecodeCertificateBlob(truncated.data(), truncated.size(), decoded));
  std::vector<uint8_t> noCertificate;
  AppendProperty(noCertificate, 3, std::vector<uint8_t>(20, 0));
  EXPECT_FALSE(DecodeCertificateBlob(noCertificate.data(), noCertificate.size(), decoded));
  std::vector<uint8_t> hugeLength;
  AppendProperty(hugeLength, 32, {});
  hugeLength[8] = hugeLength[9] = hugeLength[10] = hugeLength[11] = 0xFF;
  EXPECT_FALSE(DecodeCertificateBlob(hugeLength.data(), hugeLength.size(), decoded));
}

DerCertificate ReadCertificate(const std::string& relativePath) {
  const char* source = std::getenv("KESTRILON_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/" + relativePath, std::ios::binary);
  return DerCertificate(std::istreambuf_iterator<char>(in), {});
}

// The stand-ins of the CFCA chain the repository carries: real certificates with the chain's names.
DerCertificate CfcaStandIn(const std::string& fileName) { return ReadCertificate("src/resources/cfca/" + fileName); }

// Two self-signed roots with nothing but a common name ("First Test Root", "Second Test Root").
struct TestRoot {
  explicit TestRoot(const std::string& name) : der(ReadCertificate("tests/platform/certstore/fixtures/" + name)) {}
  const DerCertificate& CertificateDer() const { return der; }
  DerCertificate der;
};

// What the tests add to the stores goes again when the test ends (on Windows the stores are the
// machine's own); the certificates there before are the baseline the tests compare with.
class CertStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(first_.der.empty());
    ASSERT_FALSE(second_.der.empty());
    RemoveTestCertificates();
    for (const char16_t* store : kStores) before_.push_back(EnumerateStoreCertificates(store));
  }
  void TearDown() override { RemoveTestCertificates(); }

  // The user's view of a store without what was there before the test.
  std::vector<DerCertificate> Added(std::u16string_view store) const {
    const std::vector<DerCertificate>& before = before_[store == u"CA" ? 1 : 0];
    std::vector<DerCertificate> added;
    for (DerCertificate& der : EnumerateStoreCertificates(store))
      if (std::find(before.begin(), before.end(), der) == before.end()) added.push_back(std::move(der));
    return added;
  }

  Testing::TempMachine machine_;
  TestRoot first_{"first-test-root.der"};
  TestRoot second_{"second-test-root.der"};

 private:
  static constexpr const char16_t* kStores[] = {u"ROOT", u"CA"};
  void RemoveTestCertificates() {
    for (const DerCertificate& der : {first_.der, second_.der, CfcaStandIn("CFCA_Operation_CA1.cer"),
                                      CfcaStandIn("CFCA_Operation_CA.cer")})
      for (CertStoreLocation location : {CertStoreLocation::CurrentUser, CertStoreLocation::LocalMachine})
        for (const char16_t* store : kStores) RemoveStoreCertificate(location, store, der);
  }
  std::vector<std::vector<DerCertificate>> before_;
};

using Found = std::vector<bool>;
Found Contains(const std::vector<DerCertificate>& list, std::initializer_list<DerCertificate> wanted) {
  Found found;
  for (const DerCertificate& der : wanted) found.push_back(std::find(list.begin(), list.end(), der) != list.end());
  return found;
}

TEST_F(CertStoreTest, AddsUnderTheThumbprintAndEnumeratesBothLocations) {
  DerCertificate a = first_.CertificateDer();
  DerCertificate b = second_.CertificateDer();
  EXPECT_TRUE(Added(u"ROOT").empty());
  ASSERT_EQ(AddStoreCertificate(CertStoreLocation::CurrentUser, u"Root", a), ERROR_SUCCESS);
  ASSERT_EQ(AddStoreCertificate(CertStoreLocation::LocalMachine, u"ROOT", a), ERROR_SUCCESS);
  ASSERT_EQ(AddStoreCertificate(CertStoreLocation::LocalMachine, u"ROOT", b), ERROR_SUCCESS);

  // The key is named by the SHA-1 of the DER bytes in upper-case hexadecimal, as on Windows
  // (sha1sum first-test-root.der).
  const std::u16string thumbprint = u"0263E6936B0001E9EE37942BF8B35BE3BFC4E362";
  EXPECT_EQ(CertificateThumbprint(a), thumbprint);
  RegistryKey key;
  EXPECT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\" + thumbprint,
                              KEY_READ, key),
            ERROR_SUCCESS);

  EXPECT_EQ(Contains(EnumerateStoreCertificates(CertStoreLocation::CurrentUser, u"ROOT"), {a, b}), (Found{true, false}));
  EXPECT_EQ(Contains(EnumerateStoreCertificates(CertStoreLocation::LocalMachine, u"root"), {a, b}), (Found{true, true}));
  EXPECT_EQ(Added(u"ROOT"), (std::vector<DerCertificate>{a, b}));  // a, once, then b
  EXPECT_TRUE(Added(u"CA").empty());  // stores are separate

  ASSERT_EQ(RemoveStoreCertificate(CertStoreLocation::LocalMachine, u"ROOT", b), ERROR_SUCCESS);
  EXPECT_EQ(RemoveStoreCertificate(CertStoreLocation::LocalMachine, u"ROOT", b), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Added(u"ROOT"), std::vector<DerCertificate>{a});
}

TEST_F(CertStoreTest, RefusesBytesThatAreNoCertificateAndSkipsDamagedEntries) {
  DerCertificate a = first_.CertificateDer();
  EXPECT_EQ(AddStoreCertificate(CertStoreLocation::CurrentUser, u"ROOT", {0x30, 0x00}), ERROR_INVALID_PARAMETER);
  DerCertificate padded = a;
  padded.push_back(0);
  EXPECT_EQ(AddStoreCertificate(CertStoreLocation::CurrentUser, u"ROOT", padded), ERROR_INVALID_PARAMETER);

  ASSERT_EQ(AddStoreCertificate(CertStoreLocation::CurrentUser, u"ROOT", a), ERROR_SUCCESS);
  RegistryKey damaged;
  ASSERT_EQ(RegistryKey::Create(HKEY_CURRENT_USER, u"Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\00FF",
                                KEY_ALL_ACCESS, damaged),
            ERROR_SUCCESS);
  uint8_t junk[] = {32, 0, 0, 0, 1, 0, 0, 0, 200, 0, 0, 0, 1, 2};
  ASSERT_EQ(damaged.SetValue(u"Blob", REG_BINARY, junk, sizeof junk), ERROR_SUCCESS);
  EXPECT_EQ(Added(u"ROOT"), std::vector<DerCertificate>{a});
  RegistryKey certificates;
  ASSERT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates",
                              KEY_ALL_ACCESS, certificates),
            ERROR_SUCCESS);
  EXPECT_EQ(certificates.DeleteTree(u"00FF"), ERROR_SUCCESS);
}

TEST_F(CertStoreTest, FindsByOrganizationExactlyAfterALooseSubjectSearch) {
  const DerCertificate operationCa1 = CfcaStandIn("CFCA_Operation_CA1.cer");
  const DerCertificate operationCa = CfcaStandIn("CFCA_Operation_CA.cer");
  ASSERT_FALSE(operationCa1.empty());
  ASSERT_EQ(AddStoreCertificate(CertStoreLocation::CurrentUser, u"CA", operationCa1), ERROR_SUCCESS);

  // "CFCA Operation CA1" contains "cfca operation ca" but is not that organisation.
  EXPECT_EQ(FindCertificatesBySubject(u"CA", u"cfca OPERATION ca"), std::vector<DerCertificate>{operationCa1});
  EXPECT_EQ(CertificateOrganization(operationCa1), u"CFCA Operation CA1");
  EXPECT_FALSE(FindCertificateByOrganization(u"CA", u"CFCA Operation CA"));
  EXPECT_TRUE(FindCertificateByOrganization(u"CA", u"CFCA Operation CA1"));
  EXPECT_FALSE(FindCertificateByOrganization(u"CA", u"cfca operation ca1"));  // the organisation's case counts
  EXPECT_FALSE(FindCertificateByOrganization(u"ROOT", u"CFCA Operation CA1"));

  // The machine's store counts when looking.
  ASSERT_EQ(AddStoreCertificate(CertStoreLocation::LocalMachine, u"CA", operationCa), ERROR_SUCCESS);
  EXPECT_TRUE(FindCertificateByOrganization(u"CA", u"CFCA Operation CA"));
  EXPECT_FALSE(FindCertificateByOrganization(u"CA", u"Kestrilon"));  // no organisation at all
  ASSERT_EQ(AddStoreCertificate(CertStoreLocation::CurrentUser, u"CA", first_.CertificateDer()), ERROR_SUCCESS);
  EXPECT_FALSE(CertificateOrganization(first_.CertificateDer()).has_value());

  const std::optional<CertificateDetails> details = DescribeCertificate(CfcaStandIn("CFCA_Root_CA.cer"));
  ASSERT_TRUE(details);
  EXPECT_EQ(details->subject, u"C=CN, O=CFCA Root CA");
  EXPECT_EQ(details->issuer, u"C=CN, O=CFCA Root CA");
  EXPECT_EQ(details->serialNumber, u"39446898");
  EXPECT_EQ(details->notBefore, u"2000-06-12 00:00:00");
  EXPECT_EQ(details->notAfter, u"2020-06-12 00:00:00");
  EXPECT_FALSE(DescribeCertificate({0x30, 0x00}));
}

TEST_F(CertStoreTest, AStoreOnlyTheMachineHasIsSeenByTheUser) {
  // Nothing writes the user's "TrustedPeople" (a removal would make the user's store): the user has none.
  const DerCertificate operationCa = CfcaStandIn("CFCA_Operation_CA.cer");
  ASSERT_EQ(AddStoreCertificate(CertStoreLocation::LocalMachine, u"TrustedPeople", operationCa), ERROR_SUCCESS);
  EXPECT_TRUE(FindCertificateByOrganization(u"TrustedPeople", u"CFCA Operation CA"));
  EXPECT_EQ(FindCertificatesBySubject(u"TrustedPeople", u"operation ca"), std::vector<DerCertificate>{operationCa});
  EXPECT_EQ(RemoveStoreCertificate(CertStoreLocation::LocalMachine, u"TrustedPeople", operationCa), ERROR_SUCCESS);
  EXPECT_FALSE(FindCertificateByOrganization(u"TrustedPeople", u"CFCA Operation CA"));
}

TEST_F(CertStoreTest, ANewRootOfTheUserNeedsTheUsersWord) {
  KESTRILON_SKIP_ON_WINDOWS("Windows asks the user itself before a new root enters the user's store");
  struct Confirmation {
    bool answer = false;
    int asked = 0;
  } confirmation;
  SetRootStoreConfirmation([&confirmation](const DerCertificate&) {
    ++confirmation.asked;
    return confirmation.answer;
  });
  const DerCertificate root = first_.CertificateDer();

  EXPECT_EQ(AddEncodedCertificate(u"Root", root), E_ABORT);
  EXPECT_EQ(confirmation.asked, 1);
  EXPECT_TRUE(EnumerateStoreCertificates(CertStoreLocation::CurrentUser, u"ROOT").empty());
  // Intermediate stores and the machine's store ask nothing.
  EXPECT_EQ(AddEncodedCertificate(u"CA", root), S_OK);
  EXPECT_EQ(AddStoreCertificate(CertStoreLocation::LocalMachine, u"ROOT", root), ERROR_SUCCESS);
  EXPECT_EQ(confirmation.asked, 1);

  confirmation.answer = true;
  EXPECT_EQ(AddEncodedCertificate(u"ROOT", root), S_OK);
  EXPECT_EQ(confirmation.asked, 2);
  EXPECT_EQ(EnumerateStoreCertificates(CertStoreLocation::CurrentUser, u"ROOT"), std::vector<DerCertificate>{root});
  EXPECT_EQ(AddEncodedCertificate(u"ROOT", root), S_OK);  // replacing the same root asks nothing
  EXPECT_EQ(confirmation.asked, 2);

  EXPECT_EQ(AddEncodedCertificate(u"ROOT", {0x30, 0x00}), E_FAIL);
  SetRootStoreConfirmation(nullptr);
}

}  // namespace
}  // namespace Kestrilon::Platform
