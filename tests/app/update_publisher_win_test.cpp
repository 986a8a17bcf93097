// The publisher rule of the self-update on Windows. This test program is signed as the build signs the
// programs, so it stands for a signed assistant; the updates it is offered (tests/app/make_signed_updates)
// are a small program signed by the same publisher, by another one, by a certificate with the publisher's
// name under another root, unsigned, and altered after signing. Only the first may run or be put in place;
// each other one is refused with its reason, in a message and in the log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/update_publisher.h"
#include "config/config.h"
#include "host/console_host.h"
#include "platform/codesign/codesign.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"
#include "updated_program.h"
#include "util/digest.h"
#include "util/file_helpers.h"

namespace Kestrilon::App {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Platform::SignatureState;

fs::path Fixture(const std::string& name) {
  return Platform::ModuleFileName().parent_path() / "update-publisher" / (name + ".exe");
}

struct Offer {
  const char* fixture;
  SignatureState state;
  const char* refusal;  // a part of the reason; null: the update is accepted
};
constexpr Offer kOffers[] = {
    {"same", SignatureState::Valid, nullptr},
    {"other", SignatureState::Valid, "另一发布者签名（Another Publisher）"},
    {"impostor", SignatureState::Valid, "另一发布者"},
    {"unsigned", SignatureState::Unsigned, "没有数字签名"},
    {"altered", SignatureState::Altered, "被改动"},
};

class UpdatePublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Route("/update.exe", [this](const Testing::TestHttpRequest&, Testing::TestHttpResponse& response) {
      response.body = offered;
    });
    server.Start();
    fs::create_directories(TargetFile().parent_path());
    SetLifetimeHooks({[] {}, [this] { ++restarts; }});
  }
  void TearDown() override {
    SetLifetimeHooks({});
    Config::TheConfiguration().Clear();
  }

  // check_update of a mandatory record offering `fixture`; the messages it showed.
  std::vector<json> OfferUpdate(const std::string& fixture, const std::string& entry) {
    offered = Testing::ReadFileText(Fixture(fixture));
    const std::string record = "<checkitems><appinfo imperative=\"true\">" + entry + "</appinfo></checkitems>";
    Config::TheConfiguration().Clear();
    EXPECT_TRUE(Config::TheConfiguration().ParseDocument(record));
    std::vector<json> messages;
    UI::ConsolePresenter presenter([&](const json& e) { if (e.contains("message")) messages.push_back(e["message"]); }, true);
    UI::SetMessagePresenter(&presenter);
    UI::ScriptValue result;
    OnScriptCommand(result, nullptr, UI::ScriptValue::String(u"check_update"), UI::ScriptValue::Bool(false), {}, {}, {});
    UI::SetMessagePresenter(nullptr);
    return messages;
  }
  // A file entry naming the offer's digest, as an attacker's document would.
  std::string FileEntry(const std::string& fixture) const {
    return "<detect dtype=\"file\" md5=\"" + Util::Md5Hex(Testing::ReadFileText(Fixture(fixture))) + "\" remote=\"" +
           server.Url("/update.exe") + "\">" + target + "</detect>";
  }
  fs::path TargetFile() const { return Platform::ToHostPath(Platform::ToUtf16(target)); }

  Testing::TempMachine machine;
  const std::string target = UpdatedProgramPath(machine);
  Testing::HttpTestServer server;
  std::string offered;
  int restarts = 0;
};

TEST_F(UpdatePublisherTest, TheRunningProgramIsSignedAndTheOffersReadAsMade) {
  const Platform::CodeSignature running = Platform::ReadCodeSignature(Platform::ModuleFileName());
  ASSERT_EQ(running.state, SignatureState::Valid) << "the build signs this test program";
  EXPECT_FALSE(running.signerName.empty());
  for (const Offer& offer : kOffers) {
    SCOPED_TRACE(offer.fixture);
    const Platform::CodeSignature update = Platform::ReadCodeSignature(Fixture(offer.fixture));
    EXPECT_EQ(update.state, offer.state);
    EXPECT_EQ(Platform::SamePublisher(running, update), offer.refusal == nullptr);
    EXPECT_EQ(UpdatePublisherRefusal(running, Fixture(offer.fixture)).empty(), offer.refusal == nullptr);
  }
  // An unsigned running program cannot vouch for any publisher.
  EXPECT_NE(UpdatePublisherRefusal(Platform::CodeSignature{}, Fixture("same")), u"");
}

TEST_F(UpdatePublisherTest, OnlyTheSamePublishersFileReplacesTheProgram) {
  for (const Offer& offer : kOffers) {
    SCOPED_TRACE(offer.fixture);
    Testing::WriteFileText(TargetFile(), "the running release");
    restarts = 0;
    const std::vector<json> messages = OfferUpdate(offer.fixture, FileEntry(offer.fixture));
    if (!offer.refusal) {
      EXPECT_EQ(Testing::ReadFileText(TargetFile()), offered);
      EXPECT_EQ(restarts, 1);
      EXPECT_TRUE(messages.size() == 1 && messages[0]["instruction"] == "发现更新") << json(messages).dump();
      continue;
    }
    EXPECT_EQ(Testing::ReadFileText(TargetFile()), "the running release");
    EXPECT_FALSE(fs::exists(TargetFile().string() + ".download")) << "the refused download is removed";
    EXPECT_EQ(restarts, 0);
    ASSERT_EQ(messages.size(), 2u) << json(messages).dump();  // the mandatory notice, then the refusal
    EXPECT_EQ(messages[1]["instruction"], "无法应用更新");
    EXPECT_NE(messages[1]["content"].get<std::string>().find(offer.refusal), std::string::npos) << messages[1];
    const std::string log = Testing::ReadFileText(LogFilePath());
    const size_t line = log.rfind("self-update refused");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(log.find(offer.refusal, line), std::string::npos);
  }
}

// An installer of the update runs only when it passes, and only as the program it is: a command that
// hands the file to another program would run what no signature covers.
TEST_F(UpdatePublisherTest, AnInstallerRunsOnlyWhenItIsTheSamePublishersProgram) {
  Testing::TempDir dir;
  const struct {
    const char* fixture;
    std::string command;
    bool runs;
  } cases[] = {
      {"same", "\"%1\" args \"" + (dir / "ran").string() + "\" installed", true},
      {"other", "\"%1\" args \"" + (dir / "ran").string() + "\" installed", false},
      {"same", "cmd.exe /c \"%1\" args \"" + (dir / "ran").string() + "\" installed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture + (" " + c.command));
    fs::remove(dir / "ran");
    OfferUpdate(c.fixture, "<installer command='" + c.command + "'>" + server.Url("/update.exe") + "</installer>" +
                         "<detect dtype=\"file\" version=\"9.9.9.9\">" + target + "</detect>");
    EXPECT_EQ(fs::exists(dir / "ran"), c.runs);
    EXPECT_EQ(fs::exists(Platform::ToHostPath(Util::DownloadTargetPath(Platform::ToUtf16(server.Url("/update.exe"))))), c.runs)
        << "a refused installer is not kept";
  }
}

}  // namespace
}  // namespace Kestrilon::App
