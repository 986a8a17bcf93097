// The trust tests' HTTPS sites as servers of the test itself, on the test servers' OpenSSL side.
#include "support/https_test_sites.h"

#include "support/http_test_server.h"

namespace Kestrilon::Testing {

struct HttpsTestSites::Impl {
  TestCertificateAuthority authority;
  HttpTestServer site{authority.IssueServerIdentity()};
  HttpTestServer wrongName{authority.IssueServerIdentity({"other.kestrilon.test"})};
};

HttpsTestSites::HttpsTestSites() : impl_(std::make_unique<Impl>()) {
  for (HttpTestServer* server : {&impl_->site, &impl_->wrongName})
    server->Route("/cfg.xml", [](const TestHttpRequest&, TestHttpResponse& response) { response.body = "<cfg/>"; });
}

HttpsTestSites::~HttpsTestSites() = default;

bool HttpsTestSites::Start(std::string* error) {
  if (impl_->site.Start() && impl_->wrongName.Start()) return true;
  *error = "the HTTPS test servers did not start";
  return false;
}

std::vector<uint8_t> HttpsTestSites::RootDer() const { return impl_->authority.CertificateDer(); }
std::string HttpsTestSites::HostAndPort() const { return "127.0.0.1:" + std::to_string(impl_->site.Port()); }
std::string HttpsTestSites::Url(std::string_view pathAndQuery) const { return impl_->site.Url(pathAndQuery); }
std::string HttpsTestSites::WrongNameUrl(std::string_view pathAndQuery) const {
  return impl_->wrongName.Url(pathAndQuery);
}

}  // namespace Kestrilon::Testing
