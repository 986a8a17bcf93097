// The trust tests' HTTPS sites on Windows: those tests/support/https_test_sites.py serves on the Linux
// side of the loopback, found through the environment it passes.
#include "support/https_test_sites.h"

#include <cstdlib>

#include "platform/bytes/bytes.h"

namespace Kestrilon::Testing {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A port number 1-65535, or 0.
uint16_t ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const unsigned long port = std::stoul(text);
  return port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

}  // namespace

struct HttpsTestSites::Impl {
  std::vector<uint8_t> root;
  uint16_t port = 0;
  uint16_t wrongNamePort = 0;
  uint16_t tls12Port = 0;
};

HttpsTestSites::HttpsTestSites() : impl_(std::make_unique<Impl>()) {}
HttpsTestSites::~HttpsTestSites() = default;

bool HttpsTestSites::Start(std::string* error) {
  impl_->port = ParsePort(Variable("KESTRILON_TEST_HTTPS_PORT"));
  impl_->wrongNamePort = ParsePort(Variable("KESTRILON_TEST_HTTPS_WRONG_NAME_PORT"));
  impl_->tls12Port = ParsePort(Variable("KESTRILON_TEST_HTTPS_TLS12_PORT"));
  if (!Platform::HexDecode(Variable("KESTRILON_TEST_HTTPS_ROOT"), impl_->root) || impl_->root.empty() ||
      impl_->port == 0 || impl_->wrongNamePort == 0 || impl_->tls12Port == 0) {
    *error = "no HTTPS test sites in the environment: run the test through tests/support/https_test_sites.py";
    return false;
  }
  return true;
}

std::vector<uint8_t> HttpsTestSites::RootDer() const { return impl_->root; }
// By name: Wine's certificate check matches a name, never an address, against the certificate's
// alternative names (and Wine's WinHTTP tries a name's IPv4 address first, where the sites listen).
std::string HttpsTestSites::HostAndPort() const { return "localhost:" + std::to_string(impl_->port); }
std::string HttpsTestSites::Url(std::string_view pathAndQuery) const {
  return "https://" + HostAndPort() + std::string(pathAndQuery);
}
std::string HttpsTestSites::WrongNameUrl(std::string_view pathAndQuery) const {
  return "https://localhost:" + std::to_string(impl_->wrongNamePort) + std::string(pathAndQuery);
}
std::string HttpsTestSites::Tls12OnlyUrl(std::string_view pathAndQuery) const {
  return "https://localhost:" + std::to_string(impl_->tls12Port) + std::string(pathAndQuery);
}

}  // namespace Kestrilon::Testing
