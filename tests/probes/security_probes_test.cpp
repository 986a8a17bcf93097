// The built-in firewall, antivirus, automatic-update and connection probes through the checks
// dispatcher, on throw-away machine images.
#include <gtest/gtest.h>

#include "host/host.h"
#include "platform/connection/connection.h"
#include "platform/registry/registry.h"
#include "platform/seccenter/seccenter.h"
#include "platform/text/text.h"
#include "probes/probes.h"
#include "support/systems.h"
#include "support/temp_machine.h"

namespace Kestrilon::Probes {
namespace {

using Platform::ProductClass;
using Platform::VariantKind;
using Platform::WmiValue;

class RecordingPresenter : public UI::IMessagePresenter {
 public:
  int32_t Show(const UI::MessageRequest& request) override {
    shown.push_back(request);
    return UI::IDOK;
  }
  int32_t Ask(const UI::QuestionRequest&) override { return UI::IDNO; }
  std::vector<UI::MessageRequest> shown;
};

class SecurityProbesTest : public ::testing::Test {
 protected:
  void SetUp() override { UI::SetMessagePresenter(&presenter_); }
  void TearDown() override { UI::SetMessagePresenter(nullptr); }

  // The row's text for do_check (checkOnly) or do_fix.
  static std::u16string Row(const std::u16string& name, bool checkOnly) {
    UI::ScriptValue result;
    DoCheckFix(UI::ScriptValue::String(name), checkOnly, result);
    return result.AsString();
  }
  // Both commands must give the same answer: none of these probes repairs anything.
  static bool Passes(const std::u16string& name) {
    const std::u16string checked = Row(name, true);
    EXPECT_EQ(Row(name, false), checked) << "do_fix differs from do_check";
    if (checked == u"{ \"type\" : \"" + name + u"\", \"result\" : true}") return true;
    EXPECT_EQ(checked, u"{ \"type\" : \"" + name + u"\", \"result\" : false}");
    return false;
  }
#ifndef _WIN32
  static void AddAntivirus(const char16_t* name, uint32_t state) {
    ASSERT_EQ(Platform::RegisterSecurityProduct(ProductClass::Antivirus, name, u"",
                                                {{u"productState", WmiValue{VariantKind::UI4, state, {}}}}),
              0);
  }
#endif

  RecordingPresenter presenter_;
};

// On Windows products are registered by their makers; only the image can be told about one.
constexpr const char* kMakersRegisterProducts = "security products are registered by their makers, not by tests";

TEST_F(SecurityProbesTest, AntivirusNeedsAProductThatIsOnAndCurrent) {
  KESTRILON_SKIP_ON_WINDOWS(kMakersRegisterProducts);
#ifndef _WIN32
  Testing::TempMachine machine;
  EXPECT_FALSE(Passes(u"antivirus"));  // none registered
  AddAntivirus(u"Off", 0x60100);
  AddAntivirus(u"Stale", 0x61110);
  EXPECT_FALSE(Passes(u"antivirus"));
  AddAntivirus(u"Good", 0x61100);
  EXPECT_TRUE(Passes(u"antivirus"));
  EXPECT_TRUE(presenter_.shown.empty());

  // A state of the wrong kind is reported, and counts as switched off.
  ASSERT_EQ(Platform::RemoveSecurityProduct(u"Good"), 0);
  ASSERT_EQ(Platform::RegisterSecurityProduct(ProductClass::Antivirus, u"Odd", u"",
                                              {{u"productState", WmiValue{VariantKind::Bstr, 0, u"397568"}}}),
            0);
  EXPECT_FALSE(Row(u"antivirus", true).empty());
  ASSERT_FALSE(presenter_.shown.empty());
  EXPECT_EQ(presenter_.shown[0].content, u"Undesired type found");
  EXPECT_EQ(presenter_.shown[0].caption, u"Error type");
#endif
}

TEST_F(SecurityProbesTest, AntivirusOnXpReadsTheOldFlags) {
  KESTRILON_SKIP_ON_WINDOWS(kMakersRegisterProducts);
#ifndef _WIN32
  Testing::TempMachine machine("winxp-x86");
  ASSERT_EQ(Platform::RegisterSecurityProduct(
                ProductClass::Antivirus, u"Stale", u"", {{u"productUptoDate", WmiValue{VariantKind::Bool, 0, {}}}}),
            0);
  EXPECT_FALSE(Passes(u"antivirus"));
  ASSERT_EQ(Platform::RegisterSecurityProduct(ProductClass::Antivirus, u"Good", u"", {}), 0);
  EXPECT_TRUE(Passes(u"antivirus"));
#endif
}

TEST_F(SecurityProbesTest, FirewallPolicyOrAProductThatIsOn) {
  KESTRILON_SKIP_ON_WINDOWS(kMakersRegisterProducts);
#ifndef _WIN32
  Testing::TempMachine machine;
  EXPECT_TRUE(Passes(u"firewall"));  // a fresh installation has it on
  ASSERT_EQ(Platform::SetFirewallEnabled(false), 0);
  EXPECT_FALSE(Passes(u"firewall"));
  ASSERT_EQ(Platform::RegisterSecurityProduct(ProductClass::Firewall, u"Off", u"",
                                              {{u"productState", WmiValue{VariantKind::UI4, 0x60100, {}}}}),
            0);
  EXPECT_FALSE(Passes(u"firewall"));
  ASSERT_EQ(Platform::RegisterSecurityProduct(ProductClass::Firewall, u"On", u"", {}), 0);
  EXPECT_TRUE(Passes(u"firewall"));
#endif
}

TEST_F(SecurityProbesTest, AutomaticUpdatesMustAtLeastNotify) {
  KESTRILON_SKIP_UNDER_WINE("Wine's automatic-updates object implements none of its calls");
  Testing::TempMachine machine("win7-x86");
  for (int32_t level : {0, 1, 2, 3, 4}) {
    ASSERT_EQ(Platform::SetAutoUpdateNotificationLevel(level), 0);
    EXPECT_EQ(Passes(u"winupdate"), level >= 2) << "level " << level;
  }
}

// A Windows without the security centre's namespaces, whose firewall and update objects answer no call
// (Wine's are such; on Linux the image is made so): every row fails, and nothing is shown.
TEST_F(SecurityProbesTest, WithoutASecurityCentreTheRowsFailQuietly) {
  Testing::TempMachine machine;
#ifdef _WIN32
  if (!Testing::RunningUnderWine()) GTEST_SKIP() << "needs a Windows without a security centre, as Wine is";
#else
  Platform::RegistryKey system;
  ASSERT_EQ(Platform::RegistryKey::Open(Platform::HKEY_LOCAL_MACHINE, u"SYSTEM\\KestrilonImage", Platform::KEY_ALL_ACCESS,
                                        system),
            0);
  ASSERT_EQ(system.DeleteTree(u"WMI"), 0);
  ASSERT_EQ(Platform::SetFirewallEnabled(false), 0);
  Platform::RegistryKey updates;  // Windows 10 takes the level from group policy
  ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU",
                                          Platform::KEY_ALL_ACCESS, updates),
            0);
  ASSERT_EQ(updates.SetDword(u"NoAutoUpdate", 1), 0);
#endif
  for (const char16_t* row : {u"antivirus", u"firewall", u"winupdate"}) EXPECT_FALSE(Passes(row)) << Platform::ToUtf8(row);
  EXPECT_TRUE(presenter_.shown.empty());
}

TEST_F(SecurityProbesTest, ConnectionIsTheMachinesUnlessTheImageSaysOtherwise) {
  Testing::TempMachine machine;
#ifdef _WIN32
  // Only the image can be told otherwise: on Windows the row is WinINet's answer.
  EXPECT_EQ(Passes(u"connection"), Platform::InternetGetConnectedState());
#else
  EXPECT_EQ(Passes(u"connection"), Platform::HasRoutedInterface());
  Platform::RegistryKey key;
  ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_LOCAL_MACHINE, u"SYSTEM\\KestrilonImage\\Network",
                                          Platform::KEY_ALL_ACCESS, key),
            0);
  ASSERT_EQ(key.SetDword(u"Connected", 0), 0);
  EXPECT_FALSE(Passes(u"connection"));
#endif
}

}  // namespace
}  // namespace Kestrilon::Probes
