// The trust tests' HTTPS sites as servers of the test itself, on the test servers' OpenSSL side.
#include "support/https_test_sites.h"

#include "support/http_test_server.h"

namespace Kestrilon::Testing {

// Members are built in declaration order, so the authority exists before any server asks it for an
// identity; the lambda for tls12Only reads it through this for the same reason.
struct HttpsTestSites::Impl {
  TestCertificateAuthority authority;
  HttpTestServer site{authority.IssueServerIdentity()};
  HttpTestServer wrongName{authority.IssueServerIdentity({"other.kestrilon.test"})};
  HttpTestServer tls12Only{[this] {
    TestTlsIdentity identity = authority.IssueServerIdentity();
    identity.tls12Only = true;
    return identity;
  }()};
};

HttpsTestSites::HttpsTestSites() : impl_(std::make_unique<Impl>()) {
  for (HttpTestServer* server : {&impl_->site, &impl_->wrongName, &impl_->tls12Only})
    server->Route("/cfg.xml", [](const TestHttpRequest&, TestHttpResponse& response) { response.body = "<cfg/>"; });
}

HttpsTestSites::~HttpsTestSites() = default;

bool HttpsTestSites::Start(std::string* error) {
  // Starts the servers in turn and stops at the first that fails, leaving the later ones
  // unstarted.
  if (impl_->site.Start() && impl_->wrongName.Start() && impl_->tls12Only.Start()) return true;
  *error = "the HTTPS test servers did not start";
  return false;
}

std::vector<uint8_t> HttpsTestSites::RootDer() const { return impl_->authority.CertificateDer(); }
std::string HttpsTestSites::HostAndPort() const { return "127.0.0.1:" + std::to_string(impl_->site.Port()); }
std::string HttpsTestSites::Url(std::string_view pathAndQuery) const { return impl_->site.Url(pathAndQuery); }
std::string HttpsTestSites::WrongNameUrl(std::string_view pathAndQuery) const {
  return impl_->wrongName.Url(pathAndQuery);
}
std::string HttpsTestSites::Tls12OnlyUrl(std::string_view pathAndQuery) const {
  return impl_->tls12Only.Url(pathAndQuery);
}

}  // namespace Kestrilon::Testing
