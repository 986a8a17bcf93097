// The test servers' TLS side and the test certificate authority, on OpenSSL.
#include <arpa/inet.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <stdexcept>

#include "support/test_tls.h"

namespace Kestrilon::Testing {
namespace {

// ---- OpenSSL owners -----------------------------------------------------------------------------

struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
// Deleters that let std::unique_ptr free each OpenSSL object with its own free function, so every
// early return below releases what was already made.
struct CertFree { void operator()(X509* certificate) const { X509_free(certificate); } };
struct BioFree { void operator()(BIO* bio) const { BIO_free(bio); } };
struct CtxFree { void operator()(SSL_CTX* context) const { SSL_CTX_free(context); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

// Writes the certificate into a memory BIO and copies the bytes out before the BIO is freed, since
// BIO_get_mem_data only points into the BIO's own buffer.
std::string CertificateToPem(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), certificate);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string KeyToPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Builds the extension from OpenSSL's text form, for example "critical,CA:TRUE". The issuer and
// subject are set in the context because "hash" and "keyid:always" compute key identifiers from
// them. A value the parser rejects throws.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) throw std::runtime_error("bad certificate extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Starts a certificate that the root and the issued ones share: a random serial, the validity, the
// subject's key and its common name. The caller sets the issuer, adds extensions and signs.
CertPtr NewCertificate(EVP_PKEY* subjectKey, const std::string& commonName) {
  CertPtr certificate(X509_new());
  // The version field counts from zero, so 2 makes an X.509 v3 certificate, which extensions need.
  X509_set_version(certificate.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 128-bit serial a positive integer once it is encoded.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  // Valid from an hour ago, so a client clock slightly behind still accepts it, until 30 days from
  // now (30 * 24 * 3600 = 2592000 seconds).
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600);
  X509_set_pubkey(certificate.get(), subjectKey);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return certificate;
}

class OpenSslConnection final : public TlsConnection {
 public:
  explicit OpenSslConnection(SSL* ssl) : ssl_(ssl) {}
  ~OpenSslConnection() override {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  // Any non-positive SSL_read, whether a closed connection or an error, is reported as -1.
  long Read(char* buffer, size_t size) override {
    const int got = SSL_read(ssl_, buffer, static_cast<int>(size));
    return got > 0 ? got : -1;
  }
  // Loops until every byte is written, moving past what each SSL_write took; a failure at any
  // point returns false with the rest unsent.
  bool Write(const char* data, size_t size) override {
    while (size > 0) {
      const int sent = SSL_write(ssl_, data, static_cast<int>(size));
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

 private:
  SSL* ssl_;
};

class OpenSslContext final : public TlsServerContext {
 public:
  explicit OpenSslContext(CtxPtr context) : context_(std::move(context)) {}
  // Runs the server handshake on the socket and blocks until it ends. On failure it frees the SSL
  // object and clears the thread's error queue, so no stale error reaches a later OpenSSL call.
  std::unique_ptr<TlsConnection> Accept(SocketId socket) override {
    SSL* ssl = SSL_new(context_.get());
    SSL_set_fd(ssl, static_cast<int>(socket));
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ERR_clear_error();
      return nullptr;  // the client refused our certificate, or went away
    }
    return std::make_unique<OpenSslConnection>(ssl);
  }

 private:
  CtxPtr context_;
};

}  // namespace

std::unique_ptr<TlsServerContext> MakeTlsServerContext(const TestTlsIdentity& identity) {
  // Loads the identity's PEM certificate and key into a fresh context and returns null if any step
  // fails. The context takes its own references, so the local owners free theirs on return.
  CtxPtr context(SSL_CTX_new(TLS_server_method()));
  BioPtr certificateBio(BIO_new_mem_buf(identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size())));
  BioPtr keyBio(BIO_new_mem_buf(identity.privateKeyPem.data(), static_cast<int>(identity.privateKeyPem.size())));
  CertPtr certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
  KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!context || !certificate || !key || SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1)
    return nullptr;
  // Setting both the lowest and the highest version to 1.2 leaves it as the only version a
  // handshake can agree on.
  if (identity.tls12Only && (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
                             SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION) != 1))
    return nullptr;
  return std::make_unique<OpenSslContext>(std::move(context));
}

// ---- Certificate authority ----------------------------------------------------------------------

struct TestCertificateAuthority::Keys {
  KeyPtr key;
  CertPtr certificate;
};

// Makes a self-signed root: the issuer equals the subject, and the extensions are taken against
// the certificate itself. It is signed with its own key after the extensions are added, so the
// signature covers them.
TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) : keys_(std::make_unique<Keys>()) {
  keys_->key.reset(EVP_EC_gen("P-256"));
  keys_->certificate = NewCertificate(keys_->key.get(), commonName);
  X509* certificate = keys_->certificate.get();
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
  X509_sign(certificate, keys_->key.get(), EVP_sha256());
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

// Given a null pointer, i2d_X509 allocates the buffer itself; a negative size on failure becomes
// an empty vector.
std::vector<uint8_t> TestCertificateAuthority::CertificateDer() const {
  unsigned char* data = nullptr;
  int size = i2d_X509(keys_->certificate.get(), &data);
  std::vector<uint8_t> der(data, data + std::max(size, 0));
  OPENSSL_free(data);
  return der;
}

std::string TestCertificateAuthority::CertificatePem() const { return CertificateToPem(keys_->certificate.get()); }

TestTlsIdentity TestCertificateAuthority::IssueServerIdentity(const std::vector<std::string>& names) const {
  KeyPtr key(EVP_EC_gen("P-256"));
  CertPtr certificate = NewCertificate(key.get(), names.empty() ? "localhost" : names.front());
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(keys_->certificate.get()));
  std::string alternativeNames;
  for (const std::string& name : names) {
    in6_addr ignored;
    const bool isAddress =
        ::inet_pton(AF_INET, name.c_str(), &ignored) == 1 || ::inet_pton(AF_INET6, name.c_str(), &ignored) == 1;
    if (!alternativeNames.empty()) alternativeNames += ",";
    alternativeNames += (isAddress ? "IP:" : "DNS:") + name;
  }
  AddExtension(certificate.get(), keys_->certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate.get(), keys_->certificate.get(), NID_ext_key_usage, "serverAuth");
  // Copied from the root's subject key identifier, which the root got from "hash".
  AddExtension(certificate.get(), keys_->certificate.get(), NID_authority_key_identifier, "keyid:always");
  if (!alternativeNames.empty())
    AddExtension(certificate.get(), keys_->certificate.get(), NID_subject_alt_name, alternativeNames.c_str());
  X509_sign(certificate.get(), keys_->key.get(), EVP_sha256());
  return {CertificateToPem(certificate.get()), KeyToPem(key.get())};
}

}  // namespace Kestrilon::Testing
