// The test servers serve no TLS on Windows: Debian has no MinGW build of OpenSSL, and Wine's TLS has no
// server side. The trust tests use the HTTPS sites of https_test_sites.py instead (https_test_sites.h);
// what asks for a server's TLS here fails plainly.
#include <stdexcept>

#include "support/test_tls.h"

namespace Kestrilon::Testing {

std::unique_ptr<TlsServerContext> MakeTlsServerContext(const TestTlsIdentity&) { return nullptr; }

struct TestCertificateAuthority::Keys {};

TestCertificateAuthority::TestCertificateAuthority(const std::string&) {
  throw std::runtime_error("the tests have no certificate authority on Windows");
}
TestCertificateAuthority::~TestCertificateAuthority() = default;
std::vector<uint8_t> TestCertificateAuthority::CertificateDer() const { return {}; }
std::string TestCertificateAuthority::CertificatePem() const { return {}; }
TestTlsIdentity TestCertificateAuthority::IssueServerIdentity(const std::vector<std::string>&) const { return {}; }

}  // namespace Kestrilon::Testing
