// "cfca": the CFCA chain in the user's stores, the machine's counting, the root asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "platform/certstore/certstore.h"
#include "support/systems.h"

namespace Kestrilon::Testing {
namespace {

using namespace Kestrilon::Assistant;
using Platform::CertStoreLocation;
using Platform::DerCertificate;

// The chain as the repository carries it (what the program installs), by file name.
DerCertificate Carried(const std::string& name) {
  const char* source = std::getenv("KESTRILON_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/src/resources/cfca/" + name, std::ios::binary);
  return DerCertificate(std::istreambuf_iterator<char>(in), {});
}
const char* const kIntermediates[] = {"CFCA_Policy_CA.cer", "CFCA_Operation_CA.cer", "CFCA_Operation_CA1.cer",
                                      "CFCA_Operation_CA2.cer"};

// The stores a test adds to. On Windows they are the machine's own, so what a test added goes again.
const std::pair<CertStoreLocation, const char16_t*> kStores[] = {
    {CertStoreLocation::CurrentUser, u"ROOT"}, {CertStoreLocation::CurrentUser, u"CA"},
    {CertStoreLocation::LocalMachine, u"ROOT"}, {CertStoreLocation::LocalMachine, u"CA"}};

class CheckFixCfcaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Carried("CFCA_Root_CA.cer").empty());
    for (const auto& [location, store] : kStores) before_.push_back(Platform::EnumerateStoreCertificates(location, store));
    Platform::SetRootStoreConfirmation([this](const DerCertificate& der) {
      asked_.push_back(der);
      return answer_;
    });
  }
  void TearDown() override {
    Platform::SetRootStoreConfirmation(nullptr);
    for (size_t i = 0; i < before_.size(); ++i) {
      const auto& [location, store] = kStores[i];
      for (const DerCertificate& der : Platform::EnumerateStoreCertificates(location, store))
        if (std::find(before_[i].begin(), before_[i].end(), der) == before_[i].end())
          Platform::RemoveStoreCertificate(location, store, der);
    }
  }

  size_t Count(CertStoreLocation location, const char16_t* store) {
    return Platform::EnumerateStoreCertificates(location, store).size();
  }

  TempMachine machine_{"win10-x64"};
  Config::ConfigGroup group_ = Group("cfca", {});
  bool answer_ = false;
  std::vector<DerCertificate> asked_;  // the roots the user was asked about
  std::vector<std::vector<DerCertificate>> before_;  // each of kStores as the test found it
};

TEST_F(CheckFixCfcaTest, ADeclinedRootStopsTheRepair) {
  KESTRILON_SKIP_ON_WINDOWS("Windows asks its own question before a new root, which a test cannot answer");
  EXPECT_EQ(CheckGroup(group_, false), kFail);
  EXPECT_EQ(FixGroup(group_), kDeclined);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], Carried("CFCA_Root_CA.cer"));
  EXPECT_EQ(Count(CertStoreLocation::CurrentUser, u"ROOT"), 0u);
  EXPECT_EQ(Count(CertStoreLocation::CurrentUser, u"CA"), 0u);  // no intermediate without the root
}

TEST_F(CheckFixCfcaTest, AnAcceptedRootCompletesTheRepair) {
  answer_ = true;
  EXPECT_EQ(CheckGroup(group_, false), kFail);
  EXPECT_EQ(FixGroup(group_), kPass);
  EXPECT_EQ(CheckGroup(group_, false), kPass);
  EXPECT_EQ(Platform::EnumerateStoreCertificates(CertStoreLocation::CurrentUser, u"ROOT"),
            std::vector<DerCertificate>{Carried("CFCA_Root_CA.cer")});
  EXPECT_EQ(Count(CertStoreLocation::CurrentUser, u"CA"), 4u);

  // Complete: the repair changes nothing and asks nothing more.
  const size_t asked = asked_.size();
  EXPECT_EQ(FixGroup(group_), kPass);
  EXPECT_EQ(asked_.size(), asked);
  EXPECT_EQ(Count(CertStoreLocation::CurrentUser, u"CA"), 4u);
}

TEST_F(CheckFixCfcaTest, TheDescriptionIsOfTheLastCheckUntilARepair) {
  answer_ = true;
  EXPECT_EQ(CheckGroup(group_, false), kFail);
  const auto missing = DescribeGroupFailures(group_);
  ASSERT_EQ(missing.size(), 1u);
  for (const char* organization : {"CFCA Root CA", "CFCA Policy CA", "CFCA Operation CA2"})
    EXPECT_NE(missing[0].finding.found.find(organization), std::string::npos) << missing[0].finding.found;

  // Described after the repair, without a check between: what the stores hold now, not what was missing.
  EXPECT_EQ(FixGroup(group_), kPass);
  EXPECT_TRUE(DescribeGroupFailures(group_).empty());
}

TEST_F(CheckFixCfcaTest, TheMachinesStoresCountAndOrganizationsAreComparedExactly) {
  // The root only in the machine's store, the intermediates in the user's, except "CFCA Operation CA",
  // whose search also finds "CFCA Operation CA1".
  ASSERT_EQ(Platform::AddStoreCertificate(CertStoreLocation::LocalMachine, u"ROOT", Carried("CFCA_Root_CA.cer")), 0);
  for (const char* name : kIntermediates) {
    if (std::string(name) != "CFCA_Operation_CA.cer") {
      ASSERT_EQ(Platform::AddStoreCertificate(CertStoreLocation::CurrentUser, u"CA", Carried(name)), 0);
    }
  }
  EXPECT_EQ(CheckGroup(group_, false), kFail);

  EXPECT_EQ(FixGroup(group_), kPass);
  EXPECT_TRUE(asked_.empty());  // the root was there: nothing to ask
  EXPECT_EQ(Count(CertStoreLocation::CurrentUser, u"ROOT"), 0u);
  EXPECT_EQ(Count(CertStoreLocation::CurrentUser, u"CA"), 4u);
  EXPECT_EQ(CheckGroup(group_, false), kPass);

  // An entry in the group is not supported, even with the chain complete.
  Config::ConfigGroup withEntry = Group("cfca", {Entry("CFCA Root CA")});
  EXPECT_EQ(CheckGroup(withEntry, false), kNotSupported);
}

}  // namespace
}  // namespace Kestrilon::Testing
