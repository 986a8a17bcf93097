// The agent's proxy settings, taken from the signed-in user's browser settings.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "net/http.h"
#include "net/proxy_settings.h"
#include "net_fixture.h"
#include "platform/fs/fs.h"
#include "support/http_test_server.h"
#include "support/systems.h"

namespace Kestrilon::Network {
namespace {

using Testing::HttpTestProxy;
using Testing::HttpTestServer;
using Testing::TestHttpRequest;
using Testing::TestHttpResponse;

std::u16string Wide(const std::string& text) { return Platform::ToUtf16(text); }

void ServeDocument(HttpTestServer& server) {
  server.Route("/cfg.xml", [](const TestHttpRequest&, TestHttpResponse& response) { response.body = "<cfg/>"; });
}

class ProxyTest : public NetworkImageTest {
 protected:
  void SetUp() override {
    NetworkImageTest::SetUp();
    ServeDocument(server_);
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(proxy_.Start());
  }
  HttpTestServer server_;
  HttpTestProxy proxy_;
};

TEST_F(ProxyTest, NamedProxyCarriesTheRequest) {
  EnableProxy(proxy_.Address());
  CWinHttpAgent agent;
  std::string body;
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml?v=1")), body), Platform::S_OK);
  EXPECT_EQ(body, "<cfg/>");
  ASSERT_EQ(proxy_.RelayCount(), 1);
  EXPECT_EQ(proxy_.RelayedRequestLines()[0], "GET " + server_.Url("/cfg.xml") + " HTTP/1.1");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(ProxyTest, BypassListGoesDirect) {
  KESTRILON_SKIP_UNDER_WINE("Wine's WinHTTP applies no wildcard address entry of a bypass list");
  EnableProxy(proxy_.Address(), "127.0.0.*;<local>");
  CWinHttpAgent agent;
  std::string body;
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK);
  EXPECT_EQ(proxy_.RelayCount(), 0);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(ProxyTest, SchemeFormForAnotherSchemeGoesDirect) {
  KESTRILON_SKIP_UNDER_WINE("Wine's WinHTTP takes a per-scheme proxy list for one host name");
  EnableProxy("https=" + proxy_.Address());  // a proxy for https only
  CWinHttpAgent agent;
  std::string body;
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK);
  EXPECT_EQ(proxy_.RelayCount(), 0);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(ProxyTest, DisabledProxyIsNotUsed) {
  EnableProxy(proxy_.Address());
  DisableProxy();
  CWinHttpAgent agent;
  std::string body;
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK);
  EXPECT_EQ(proxy_.RelayCount(), 0);
}

// The script's answer for each address, fetched from a server (WinHTTP takes scripts over HTTP only).
TEST_F(ProxyTest, AutoConfigScriptAnswersPerUrl) {
  HttpTestServer scripts;
  scripts.Route("/proxy.pac", [](const TestHttpRequest&, TestHttpResponse& response) {
    response.body = "function FindProxyForURL(url, host) {\n"
                    "  if (shExpMatch(url, '*/direct/*')) return 'DIRECT';\n"
                    "  return 'PROXY relay.test:3128';\n}\n";
  });
  ASSERT_TRUE(scripts.Start());
  const HttpTimeouts limits;
  EXPECT_EQ(AutoConfigProxyFor(scripts.Url("/proxy.pac"), "http://bank.test/cfg.xml", limits), "http://relay.test:3128");
  EXPECT_EQ(AutoConfigProxyFor(scripts.Url("/proxy.pac"), "http://bank.test/direct/x", limits), "");
  EXPECT_EQ(AutoConfigProxyFor(scripts.Url("/missing.pac"), "http://bank.test/", limits), std::nullopt);
}

TEST_F(ProxyTest, AutoConfigScriptChoosesThePerUrlProxy) {
  KESTRILON_SKIP_UNDER_WINE("Wine's WinHTTP ignores a proxy set on one request");
  HttpTestServer scripts;
  std::string script = "function FindProxyForURL(url, host) {\n"
                       "  if (shExpMatch(url, '*/direct/*')) return 'DIRECT';\n"
                       "  return 'PROXY " + proxy_.Address() + "';\n}\n";
  scripts.Route("/proxy.pac", [script](const TestHttpRequest&, TestHttpResponse& response) {
    response.headers.emplace_back("Content-Type", "application/x-ns-proxy-autoconfig");
    response.body = script;
  });
  server_.Route("/direct/cfg.xml", [](const TestHttpRequest&, TestHttpResponse& response) { response.body = "d"; });
  ASSERT_TRUE(scripts.Start());
  SetInternetSetting(u"AutoConfigURL", scripts.Url("/proxy.pac"));

  CWinHttpAgent agent;
  std::string body;
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK);
  EXPECT_EQ(body, "<cfg/>");
  EXPECT_EQ(proxy_.RelayCount(), 1);
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/direct/cfg.xml")), body), Platform::S_OK);
  EXPECT_EQ(body, "d");
  EXPECT_EQ(proxy_.RelayCount(), 1);
  EXPECT_EQ(server_.Requests().size(), 2u);
}

// A script server that accepts and never answers holds the request no longer than the agent's limits;
// the session's named proxy then carries it.
TEST_F(ProxyTest, SilentScriptServerFallsBackToTheNamedProxyInTime) {
  KESTRILON_SKIP_UNDER_WINE("Wine's WinHTTP fetches a proxy script without a time limit");
  HttpTestServer scripts;
  scripts.Route("/proxy.pac", [](const TestHttpRequest&, TestHttpResponse& response) {
    response.delayBeforeResponse = std::chrono::minutes(10);
  });
  ASSERT_TRUE(scripts.Start());
  SetInternetSetting(u"AutoConfigURL", scripts.Url("/proxy.pac"));
  EnableProxy(proxy_.Address());

  CWinHttpAgent agent;
  HttpTimeouts timeouts;
  timeouts.connect = timeouts.send = timeouts.receive = std::chrono::seconds(1);
  agent.SetTimeouts(timeouts);
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(body, "<cfg/>");
  EXPECT_EQ(proxy_.RelayCount(), 1);
}

// A script that never ends, or allocates without end, counts as one that cannot be run: the named
// proxy carries the request.
TEST_F(ProxyTest, RunawayScriptsFallBackToTheNamedProxy) {
  KESTRILON_SKIP_UNDER_WINE("Wine's proxy-script host runs a script without a time or memory limit");
  HttpTestServer scripts;
  const std::pair<std::string, std::string> runaways[] = {
      {"/loops.pac", "function FindProxyForURL(url, host) { while (true) {} }"},
      {"/grows.pac", "function FindProxyForURL(url, host) {\n"
                     "  var kept = [];\n"
                     "  for (;;) kept.push(new Array(1000).join('x') + kept.length);\n}\n"},
  };
  for (const auto& [path, script] : runaways)
    scripts.Route(path, [script](const TestHttpRequest&, TestHttpResponse& response) { response.body = script; });
  ASSERT_TRUE(scripts.Start());
  EnableProxy(proxy_.Address());
  int relays = 0;
  for (const auto& [path, script] : runaways) {
    SetInternetSetting(u"AutoConfigURL", scripts.Url(path));
    CWinHttpAgent agent;
    std::string body;
    ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK) << path;
    EXPECT_EQ(body, "<cfg/>");
    EXPECT_EQ(proxy_.RelayCount(), ++relays) << path;
  }
}

// "host:port" of a loopback server of the test's own that stands as the proxy (by name on Windows, as
// HttpTestProxy::Address says why).
std::string ProxyAddress(const HttpTestServer& server) {
#ifdef _WIN32
  return "localhost:" + std::to_string(server.Port());
#else
  return "127.0.0.1:" + std::to_string(server.Port());
#endif
}

// A proxy that wants to know who asks gets the signed-in user's own credentials once (Windows' Negotiate
// and NTLM); one that still refuses, or asks for a password outright, fails the request saying so.
TEST_F(ProxyTest, AProxyThatWantsAPasswordFailsSayingSo) {
  for (const char* challenge : {"Basic realm=\"bank proxy\"", "Negotiate", "NTLM"}) {
    SCOPED_TRACE(challenge);
    HttpTestServer guard;  // refuses every request it is asked to carry
    const auto refuse = [challenge](const TestHttpRequest&, TestHttpResponse& response) {
      response.status = 407;
      response.headers.emplace_back("Proxy-Authenticate", challenge);
      response.body = "who are you?";
    };
    // A request for the server, in the absolute form a proxy is sent, or in origin form.
    guard.Route(server_.Url("/cfg.xml"), refuse);
    guard.Route("/cfg.xml", refuse);
    ASSERT_TRUE(guard.Start());
    EnableProxy(ProxyAddress(guard));
    CWinHttpAgent agent;
    std::string body;
    int32_t status = 0;
    EXPECT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body, &status), kProxyWantsPassword);
    EXPECT_EQ(status, 407);
    EXPECT_EQ(body, "");
    EXPECT_GE(guard.Requests().size(), 1u);
    EXPECT_LE(guard.Requests().size(), 3u) << "answered once, not again and again";
    EXPECT_EQ(server_.Requests().size(), 0u);
    EXPECT_NE(agent.DescribeFailure(kProxyWantsPassword).find("407"), std::string::npos);
    // A download is refused the same way, and leaves no file.
    const std::filesystem::path file = image_.Path() / "download.bin";
    EXPECT_EQ(agent.DownloadToFile(Wide(server_.Url("/cfg.xml")), Platform::ToUtf16(file.string()), nullptr),
              kProxyWantsPassword);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// "Automatically detect settings": where detection finds no proxy script (none is published here), the
// configured script chooses; one auto-proxy session serves the agent, so the script is fetched once.
TEST_F(ProxyTest, AutomaticDetectionFallsBackToTheScriptFetchedOnce) {
#ifndef _WIN32
  GTEST_SKIP() << "the machine image has no automatic detection of proxy settings";
#endif
  HttpTestServer scripts;
  const std::string script = "function FindProxyForURL(url, host) { return 'PROXY " + proxy_.Address() + "'; }";
  scripts.Route("/proxy.pac", [script](const TestHttpRequest&, TestHttpResponse& response) {
    response.headers.emplace_back("Content-Type", "application/x-ns-proxy-autoconfig");
    response.body = script;
  });
  ASSERT_TRUE(scripts.Start());
  EnableAutoDetect();
  SetInternetSetting(u"AutoConfigURL", scripts.Url("/proxy.pac"));

  CWinHttpAgent agent;
  std::string body;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml?n=" + std::to_string(i))), body), Platform::S_OK);
    EXPECT_EQ(body, "<cfg/>");
  }
  EXPECT_EQ(scripts.Requests().size(), 1u) << "one fetch of the script for the agent's life";
  // Wine's WinHTTP ignores a proxy set on one request (the script's choice); Windows uses it.
  if (!Testing::RunningUnderWine()) {
    EXPECT_EQ(proxy_.RelayCount(), 3);
  }
}

// Neither detection nor a script answers: the named proxy carries the request.
TEST_F(ProxyTest, AutomaticDetectionWithoutAnswerLeavesTheNamedProxy) {
  EnableAutoDetect();
  EnableProxy(proxy_.Address());
  CWinHttpAgent agent;
  std::string body;
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK);
  EXPECT_EQ(body, "<cfg/>");
  EXPECT_EQ(proxy_.RelayCount(), 1);
}

TEST(AutoConfigScript, HelperFunctionsAndAnswers) {
  KESTRILON_SKIP_ON_WINDOWS("checks the embedded script engine; WinHTTP runs scripts itself on Windows");
  Testing::TempDir folder{"kestrilon-pac"};
  // No rule asks the resolver for a name (the test machine may have none): isInNet sees literals only.
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (isPlainHostName(host)) return 'DIRECT';\n"
      "  if (dnsDomainIs(host, '.bank.test') && shExpMatch(url, 'http://*/pay/*')) return 'PROXY pay.test:81';\n"
      "  if (/^[0-9.]+$/.test(host) && isInNet(host, '10.0.0.0', '255.0.0.0')) return 'SOCKS5 socks.test:1080; DIRECT';\n"
      "  if (localHostOrDomainIs(host, 'www.other.test')) return 'PROXY a b; PROXY good.test:3128';\n"
      "  if (dnsDomainLevels(host) > 3) return 'nonsense';\n"
      "  if (host == 'me.test') return 'PROXY ' + myIpAddress() + ':8080';\n"
      "  return 'DIRECT';\n}\n";
  std::ofstream(folder.Path() / "proxy.pac") << script;
  const std::string address = "file://" + (folder.Path() / "proxy.pac").string();
  const HttpTimeouts limits;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://intranet/x", ""},
      {"http://www.bank.test/pay/1", "http://pay.test:81"},
      {"http://www.bank.test/news", ""},
      {"http://10.1.2.3/", "socks5://socks.test:1080"},
      {"http://192.168.1.1/", ""},
      {"http://www.other.test/", "http://good.test:3128"},  // a malformed entry is skipped
      {"http://a.b.c.d.test/", std::nullopt},             // an answer without a usable entry
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(AutoConfigProxyFor(address, url, limits), expected) << url;
  const std::optional<std::string> mine = AutoConfigProxyFor(address, "http://me.test/", limits);
  ASSERT_TRUE(mine.has_value());
  EXPECT_TRUE(mine->rfind("http://", 0) == 0 && mine->size() > 12 && mine->substr(mine->size() - 5) == ":8080") << *mine;
  EXPECT_EQ(AutoConfigProxyFor("file:///nonexistent/proxy.pac", "http://bank.test/", limits), std::nullopt);
}

#ifndef _WIN32
// A script named by a file: address is held to a server's limits: only a plain file of at most 1 MiB is
// read. A FIFO no one writes would hold the fetch for ever and /dev/zero never ends.
TEST(AutoConfigScript, FileAddressesReadOnlyAPlainFileWithinTheLimits) {
  Testing::TempDir folder{"kestrilon-pac"};
  const std::filesystem::path fifo = folder.Path() / "fifo.pac";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path large = folder.Path() / "large.pac";
  std::ofstream(large) << "function FindProxyForURL(url, host) { return 'PROXY large.test:1'; }\n//";
  std::filesystem::resize_file(large, 2 << 20);  // a valid script padded with a comment past 1 MiB
  const HttpTimeouts limits;
  for (const std::string& path : {fifo.string(), std::string("/dev/zero"), large.string(), folder.Path().string()}) {
    auto answer = std::async(std::launch::async,
                             [&] { return AutoConfigProxyFor("file://" + path, "http://bank.test/", limits); });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << path << " held the fetch";
      // Let a reader waiting for the FIFO's writer go on, so the test ends.
      if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
    }
    EXPECT_EQ(answer.get(), std::nullopt) << path;
  }
}

// The script's heap reuses what the script frees: a long list of rules, each call of shExpMatch making
// and dropping a regular expression, runs to its last rule within the 32 MiB.
TEST(AutoConfigScript, ALargeScriptRunsOnItsHeap) {
  Testing::TempDir folder{"kestrilon-pac"};
  std::string script = "function FindProxyForURL(url, host) {\n";
  for (int i = 0; i < 10'000; ++i) {
    const std::string n = std::to_string(i);
    script += "  if (shExpMatch(host, '*.branch" + n + ".bank.test')) return 'PROXY proxy" + n + ".test:3128';\n";
  }
  script += "  return 'DIRECT';\n}\n";
  std::ofstream(folder.Path() / "rules.pac") << script;
  const std::string address = "file://" + (folder.Path() / "rules.pac").string();
  EXPECT_EQ(AutoConfigProxyFor(address, "http://www.branch9999.bank.test/", HttpTimeouts()),
            "http://proxy9999.test:3128");
  EXPECT_EQ(AutoConfigProxyFor(address, "http://www.other.test/", HttpTimeouts()), "");
}
#endif

// Evaluating a script leaves the process environment alone, so another thread may read it meanwhile.
// Under the sanitizer build a change racing that reader (setenv moving environ) is a use after free.
TEST_F(ProxyTest, ScriptEvaluationAndEnvironmentExpansionRunTogether) {
  KESTRILON_SKIP_ON_WINDOWS("guards the embedded script engine's evaluation; WinHTTP runs scripts itself on Windows");
  HttpTestServer scripts;
  scripts.Route("/proxy.pac", [](const TestHttpRequest&, TestHttpResponse& response) {
    response.body = "function FindProxyForURL(url, host) { return 'PROXY relay.test:3128'; }";
  });
  ASSERT_TRUE(scripts.Start());
  const char* before = std::getenv("http_proxy");

  std::atomic<bool> done{false};
  std::atomic<int> expansions{0};
  std::thread reader([&] {
    while (!done) {
      // Names the image does not define come from the process environment, read through environ.
      const std::u16string home = Platform::ExpandEnvironmentStrings(u"%HOME%|%KESTRILON_NOT_SET%");
      if (home.find(u"%HOME%") == std::u16string::npos) ++expansions;
    }
  });
  const HttpTimeouts limits;
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(AutoConfigProxyFor(scripts.Url("/proxy.pac"), "http://bank.test/" + std::to_string(i), limits),
              "http://relay.test:3128");
  done = true;
  reader.join();
  EXPECT_GT(expansions.load(), 0);
  EXPECT_EQ(std::getenv("http_proxy"), before);
}

}  // namespace
}  // namespace Kestrilon::Network
