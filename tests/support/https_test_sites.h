#pragma once
// HTTPS sites on loopback for the trust tests, with the test root that issued their certificates (no
// certificate store trusts it until a test adds it). Both answer "/cfg.xml" with "<cfg/>" and any other
// path with 404: the site, whose certificate names 127.0.0.1 and localhost, the wrong-name site, whose
// certificate names another host, and the site again on a server that speaks TLS 1.2 only.
//
// On Linux they are HttpTestServers of the test itself, with a root made for each HttpsTestSites. On
// Windows they run on the Linux side of the loopback, as Wine's TLS has no server side: the test's CTest
// command is tests/support/https_test_sites.py, which serves them for the whole run of the test program
// and passes their ports and root in the environment.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrilon::Testing {

class HttpsTestSites {
 public:
  HttpsTestSites();
  ~HttpsTestSites();
  HttpsTestSites(const HttpsTestSites&) = delete;
  HttpsTestSites& operator=(const HttpsTestSites&) = delete;

  // False, with the reason, when the sites cannot serve.
  bool Start(std::string* error);

  std::vector<uint8_t> RootDer() const;
  // The site's "host:port", as a proxy tunnel names it.
  std::string HostAndPort() const;
  // "https://" and the host and port, followed by `pathAndQuery`, of the site and of the wrong-name site.
  std::string Url(std::string_view pathAndQuery) const;
  std::string WrongNameUrl(std::string_view pathAndQuery) const;
  // The same site as Url's, on a server that speaks TLS 1.2 and no other version (as many banks' do).
  std::string Tls12OnlyUrl(std::string_view pathAndQuery) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace Kestrilon::Testing
