// The agent's TLS trust, taken from the machine's certificate stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "net/http.h"
#include "net_fixture.h"
#include "platform/certstore/certstore.h"
#include "support/http_test_server.h"
#include "support/systems.h"

namespace Kestrilon::Network {
namespace {

using Testing::HttpTestProxy;
using Testing::HttpTestServer;

std::u16string Wide(const std::string& text) { return Platform::ToUtf16(text); }

void ServeDocument(HttpTestServer& server) {
  server.Route("/cfg.xml", [](const Testing::TestHttpRequest&, Testing::TestHttpResponse& response) { response.body = "<cfg/>"; });
}

class TlsTest : public NetworkImageTest {
 protected:
  void SetUp() override {
    KESTRILON_SKIP_ON_WINDOWS("the loopback test servers have no TLS on Windows (no OpenSSL build for it)");
    NetworkImageTest::SetUp();
    authority_ = std::make_unique<Testing::TestCertificateAuthority>();
    server_ = std::make_unique<HttpTestServer>(authority_->IssueServerIdentity());
    ServeDocument(*server_);
    ASSERT_TRUE(server_->Start());
  }
  std::unique_ptr<Testing::TestCertificateAuthority> authority_;
  std::unique_ptr<HttpTestServer> server_;
};

TEST_F(TlsTest, TrustComesFromTheImageRootStore) {
  const HRESULT refused = Platform::HResultFromWin32(ERROR_WINHTTP_SECURE_FAILURE);
  std::string body;
  {
    CWinHttpAgent agent;
    EXPECT_EQ(agent.FetchToMemory(Wide(server_->Url("/cfg.xml")), body), refused);
  }
  EXPECT_FALSE(HttpPostCommand(UI::ScriptValue::String(Wide(server_->Url("/cfg.xml")))).AsString() == u"<cfg/>");

  ASSERT_EQ(Platform::AddStoreCertificate(Platform::CertStoreLocation::CurrentUser, u"Root", authority_->CertificateDer()),
            Platform::ERROR_SUCCESS);
  {
    CWinHttpAgent agent;
    EXPECT_EQ(agent.FetchToMemory(Wide(server_->Url("/cfg.xml")), body), Platform::S_OK);
    EXPECT_EQ(body, "<cfg/>");
  }
  EXPECT_EQ(HttpPostCommand(UI::ScriptValue::String(Wide(server_->Url("/cfg.xml")))).AsString(), u"<cfg/>");

  // The machine's store counts too, and a removed root is no longer trusted.
  ASSERT_EQ(Platform::RemoveStoreCertificate(Platform::CertStoreLocation::CurrentUser, u"ROOT", authority_->CertificateDer()),
            Platform::ERROR_SUCCESS);
  {
    CWinHttpAgent agent;
    EXPECT_EQ(agent.FetchToMemory(Wide(server_->Url("/cfg.xml")), body), refused);
  }
  ASSERT_EQ(Platform::AddStoreCertificate(Platform::CertStoreLocation::LocalMachine, u"ROOT", authority_->CertificateDer()),
            Platform::ERROR_SUCCESS);
  {
    CWinHttpAgent agent;
    EXPECT_EQ(agent.FetchToMemory(Wide(server_->Url("/cfg.xml")), body), Platform::S_OK);
  }
}

TEST_F(TlsTest, HttpsThroughProxyTunnel) {
  ASSERT_EQ(Platform::AddStoreCertificate(Platform::CertStoreLocation::CurrentUser, u"ROOT", authority_->CertificateDer()),
            Platform::ERROR_SUCCESS);
  HttpTestProxy proxy;
  ASSERT_TRUE(proxy.Start());
  EnableProxy("http=127.0.0.1:9;https=" + proxy.Address());
  CWinHttpAgent agent;
  std::string body;
  ASSERT_EQ(agent.FetchToMemory(Wide(server_->Url("/cfg.xml")), body), Platform::S_OK);
  EXPECT_EQ(body, "<cfg/>");
  ASSERT_EQ(proxy.RelayCount(), 1);
  EXPECT_EQ(proxy.RelayedRequestLines()[0].rfind("CONNECT 127.0.0.1:" + std::to_string(server_->Port()), 0), 0u);

  // The tunnel's own "200 Connection established" is not the server's answer: a refused download
  // through the tunnel still makes no file.
  Testing::TempDir files;
  std::vector<DownloadProgress> notes;
  DownloadJob job{Wide(server_->Url("/missing")), Platform::ToUtf16((files / "setup.exe").string()),
                  [&](const DownloadProgress& p) { notes.push_back(p); }};
  HttpTestProxy fresh;  // a new tunnel, so the refusal arrives right after the tunnel's reply
  ASSERT_TRUE(fresh.Start());
  EnableProxy("https=" + fresh.Address());
  CWinHttpAgent tunnelled;
  EXPECT_EQ(tunnelled.DownloadToFile(job), Platform::S_OK);
  EXPECT_FALSE(std::filesystem::exists(files / "setup.exe"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].hasProgress);
  EXPECT_EQ(fresh.RelayCount(), 1);
}

}  // namespace
}  // namespace Kestrilon::Network
