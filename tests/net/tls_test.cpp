// The agent's TLS trust, taken from the machine's certificate stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/http.h"
#include "net_fixture.h"
#include "platform/certstore/certstore.h"
#include "support/http_test_server.h"
#include "support/https_test_sites.h"
#include "support/systems.h"

namespace Kestrilon::Network {
namespace {

using Testing::HttpTestProxy;

std::u16string Wide(const std::string& text) { return Platform::ToUtf16(text); }

// A certificate the agent refuses: Windows' WinHTTP says so with its own code; Wine's reports a failed
// secure channel, as for any handshake that fails.
HRESULT Refused() {
  return Platform::HResultFromWin32(Testing::RunningUnderWine() ? Platform::ERROR_WINHTTP_SECURE_CHANNEL_ERROR
                                                                : ERROR_WINHTTP_SECURE_FAILURE);
}

class TlsTest : public NetworkImageTest {
 protected:
  void SetUp() override {
    NetworkImageTest::SetUp();
    std::string error;
    ASSERT_TRUE(sites_.Start(&error)) << error;
  }
  // The test's root leaves the stores again: on Windows they are the machine's own.
  void TearDown() override {
    for (auto location : {Platform::CertStoreLocation::CurrentUser, Platform::CertStoreLocation::LocalMachine})
      Platform::RemoveStoreCertificate(location, u"ROOT", sites_.RootDer());
    NetworkImageTest::TearDown();
  }
  Testing::HttpsTestSites sites_;
};

// What the stores hold when the agent first meets the site, and whether it trusts it. Under Wine each
// case runs in a process of its own (the CTest command's --each-test), as Wine's certificate chains read
// the root stores once per process.
struct StoreCase {
  const char* name;
  bool inUserStore, inMachineStore, removedFromUserStore;
  bool trusted;
};

class TlsStoreTest : public TlsTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(TlsStoreTest, TrustFollowsTheRootStores) {
  const StoreCase& store = GetParam();
  const auto add = [&](Platform::CertStoreLocation location) {
    ASSERT_EQ(Platform::AddStoreCertificate(location, u"ROOT", sites_.RootDer()), Platform::ERROR_SUCCESS);
  };
  if (store.inUserStore || store.removedFromUserStore) add(Platform::CertStoreLocation::CurrentUser);
  if (store.inMachineStore) add(Platform::CertStoreLocation::LocalMachine);
  if (store.removedFromUserStore) {
    ASSERT_EQ(Platform::RemoveStoreCertificate(Platform::CertStoreLocation::CurrentUser, u"ROOT", sites_.RootDer()),
              Platform::ERROR_SUCCESS);
  }

  CWinHttpAgent agent;
  std::string body;
  EXPECT_EQ(agent.FetchToMemory(Wide(sites_.Url("/cfg.xml")), body), store.trusted ? Platform::S_OK : Refused());
  EXPECT_EQ(body, store.trusted ? "<cfg/>" : "");
  EXPECT_EQ(HttpPostCommand(UI::ScriptValue::String(Wide(sites_.Url("/cfg.xml")))).AsString() == u"<cfg/>",
            store.trusted);
}

INSTANTIATE_TEST_SUITE_P(Stores, TlsStoreTest,
                         ::testing::Values(StoreCase{"UnknownRoot", false, false, false, false},
                                           StoreCase{"UserRoot", true, false, false, true},
                                           StoreCase{"MachineRoot", false, true, false, true},
                                           StoreCase{"RemovedUserRoot", false, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same changes while the program runs take effect at its next request.
TEST_F(TlsTest, TrustComesFromTheImageRootStore) {
  KESTRILON_SKIP_UNDER_WINE("Wine's certificate chains read the root stores once per process (cases above)");
  const HRESULT refused = Platform::HResultFromWin32(ERROR_WINHTTP_SECURE_FAILURE);
  std::string body;
  {
    CWinHttpAgent agent;
    EXPECT_EQ(agent.FetchToMemory(Wide(sites_.Url("/cfg.xml")), body), refused);
  }
  EXPECT_FALSE(HttpPostCommand(UI::ScriptValue::String(Wide(sites_.Url("/cfg.xml")))).AsString() == u"<cfg/>");

  ASSERT_EQ(Platform::AddStoreCertificate(Platform::CertStoreLocation::CurrentUser, u"Root", sites_.RootDer()),
            Platform::ERROR_SUCCESS);
  {
    CWinHttpAgent agent;
    EXPECT_EQ(agent.FetchToMemory(Wide(sites_.Url("/cfg.xml")), body), Platform::S_OK);
    EXPECT_EQ(body, "<cfg/>");
  }
  EXPECT_EQ(HttpPostCommand(UI::ScriptValue::String(Wide(sites_.Url("/cfg.xml")))).AsString(), u"<cfg/>");

  // The machine's store counts too, and a removed root is no longer trusted.
  ASSERT_EQ(Platform::RemoveStoreCertificate(Platform::CertStoreLocation::CurrentUser, u"ROOT", sites_.RootDer()),
            Platform::ERROR_SUCCESS);
  {
    CWinHttpAgent agent;
    EXPECT_EQ(agent.FetchToMemory(Wide(sites_.Url("/cfg.xml")), body), refused);
  }
  ASSERT_EQ(Platform::AddStoreCertificate(Platform::CertStoreLocation::LocalMachine, u"ROOT", sites_.RootDer()),
            Platform::ERROR_SUCCESS);
  {
    CWinHttpAgent agent;
    EXPECT_EQ(agent.FetchToMemory(Wide(sites_.Url("/cfg.xml")), body), Platform::S_OK);
  }
}

TEST_F(TlsTest, CertificateForAnotherHostIsRefused) {
  ASSERT_EQ(Platform::AddStoreCertificate(Platform::CertStoreLocation::CurrentUser, u"ROOT", sites_.RootDer()),
            Platform::ERROR_SUCCESS);
  CWinHttpAgent agent;
  std::string body;
  EXPECT_EQ(agent.FetchToMemory(Wide(sites_.Url("/cfg.xml")), body), Platform::S_OK);
  body.clear();
  EXPECT_EQ(agent.FetchToMemory(Wide(sites_.WrongNameUrl("/cfg.xml")), body), Refused());
  EXPECT_EQ(body, "");
}

// Many banks' servers speak TLS 1.2 and nothing older; Windows 7 and 8.0 offer it only when asked.
TEST_F(TlsTest, AServerThatSpeaksOnlyTls12IsReached) {
  ASSERT_EQ(Platform::AddStoreCertificate(Platform::CertStoreLocation::CurrentUser, u"ROOT", sites_.RootDer()),
            Platform::ERROR_SUCCESS);
  CWinHttpAgent agent;
  std::string body;
  EXPECT_EQ(agent.FetchToMemory(Wide(sites_.Tls12OnlyUrl("/cfg.xml")), body), Platform::S_OK);
  EXPECT_EQ(body, "<cfg/>");
  EXPECT_EQ(agent.TlsAdvice(), "") << "the session offers TLS 1.2";
  EXPECT_EQ(HttpPostCommand(UI::ScriptValue::String(Wide(sites_.Tls12OnlyUrl("/cfg.xml")))).AsString(), u"<cfg/>");
}

TEST_F(TlsTest, HttpsThroughProxyTunnel) {
  ASSERT_EQ(Platform::AddStoreCertificate(Platform::CertStoreLocation::CurrentUser, u"ROOT", sites_.RootDer()),
            Platform::ERROR_SUCCESS);
  HttpTestProxy proxy;
  ASSERT_TRUE(proxy.Start());
  // Wine's WinHTTP takes a per-scheme list for one host name, and tunnels only to a server named otherwise
  // than its proxy (the site is "localhost" there): under Wine the proxy serves every scheme, by address.
  const auto httpsProxy = [](const HttpTestProxy& tunnel, const std::string& perScheme) {
    return Testing::RunningUnderWine() ? "127.0.0.1:" + std::to_string(tunnel.Port()) : perScheme + tunnel.Address();
  };
  EnableProxy(httpsProxy(proxy, "http=127.0.0.1:9;https="));
  CWinHttpAgent agent;
  std::string body;
  ASSERT_EQ(agent.FetchToMemory(Wide(sites_.Url("/cfg.xml")), body), Platform::S_OK);
  EXPECT_EQ(body, "<cfg/>");
  ASSERT_EQ(proxy.RelayCount(), 1);
  EXPECT_EQ(proxy.RelayedRequestLines()[0].rfind("CONNECT " + sites_.HostAndPort(), 0), 0u);

  // The tunnel's own "200 Connection established" is not the server's answer: a refused download
  // through the tunnel still makes no file.
  Testing::TempDir files;
  std::vector<DownloadProgress> notes;
  DownloadJob job{Wide(sites_.Url("/missing")), Platform::ToUtf16((files / "setup.exe").string()),
                  [&](const DownloadProgress& p) { notes.push_back(p); }};
  HttpTestProxy fresh;  // a new tunnel, so the refusal arrives right after the tunnel's reply
  ASSERT_TRUE(fresh.Start());
  EnableProxy(httpsProxy(fresh, "https="));
  CWinHttpAgent tunnelled;
  EXPECT_EQ(tunnelled.DownloadToFile(job), Platform::S_OK);
  EXPECT_FALSE(std::filesystem::exists(files / "setup.exe"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].hasProgress);
  EXPECT_EQ(fresh.RelayCount(), 1);
}

}  // namespace
}  // namespace Kestrilon::Network
