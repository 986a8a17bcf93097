// kestrilon-machine cert: the image's certificate stores, for people and tests.
//   cert list STORE [--machine-store]           one line per certificate: subject | issuer | serial |
//                                               validity | thumbprint
//   cert add STORE FILE [--machine-store]       a DER or PEM certificate (replaces the same one)
//   cert delete STORE THUMBPRINT [--machine-store]
// Without --machine-store the stores are the user's. Nothing is asked before a root is added: the tool
// prepares images, as an administrator's script would.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/certstore/certstore.h"
#include "platform/text/text.h"
#include "tools/kestrilon-machine/commands.h"

namespace Kestrilon::Tools {
namespace {

using namespace Kestrilon::Platform;

int Usage() {
  std::fprintf(stderr, "usage: kestrilon-machine cert list STORE [--machine-store]\n"
                       "       kestrilon-machine cert add STORE FILE [--machine-store]\n"
                       "       kestrilon-machine cert delete STORE THUMBPRINT [--machine-store]\n");
  return 1;
}

// The certificate in a file: DER as it is, or the first PEM certificate.
bool ReadCertificateFile(const std::string& path, DerCertificate& der) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    der.assign(bytes.begin(), bytes.end());
    return true;
  }
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  unsigned char* encoded = nullptr;
  const int length = certificate ? i2d_X509(certificate, &encoded) : -1;
  X509_free(certificate);
  if (length <= 0) return false;
  der.assign(encoded, encoded + length);
  OPENSSL_free(encoded);
  return true;
}

int List(CertStoreLocation location, const std::u16string& store) {
  for (const DerCertificate& der : EnumerateStoreCertificates(location, store)) {
    const std::optional<CertificateDetails> d = DescribeCertificate(der);
    if (!d) continue;
    std::printf("%s | %s | %s | %s - %s | %s\n", ToUtf8(d->subject).c_str(), ToUtf8(d->issuer).c_str(),
                ToUtf8(d->serialNumber).c_str(), ToUtf8(d->notBefore).c_str(), ToUtf8(d->notAfter).c_str(),
                ToUtf8(d->thumbprint).c_str());
  }
  return 0;
}

int Add(CertStoreLocation location, const std::u16string& store, const std::string& file) {
  DerCertificate der;
  if (!ReadCertificateFile(file, der)) {
    std::fprintf(stderr, "kestrilon-machine: cannot read %s\n", file.c_str());
    return 1;
  }
  const int32_t error = AddStoreCertificate(location, store, der);
  if (error == ERROR_INVALID_PARAMETER) {
    std::fprintf(stderr, "kestrilon-machine: %s holds no certificate\n", file.c_str());
    return 1;
  }
  if (error != ERROR_SUCCESS) {
    std::fprintf(stderr, "kestrilon-machine: cannot add the certificate (error %d)\n", error);
    return 1;
  }
  std::printf("%s\n", ToUtf8(CertificateThumbprint(der)).c_str());
  return 0;
}

int Delete(CertStoreLocation location, const std::u16string& store, const std::string& thumbprint) {
  for (const DerCertificate& der : EnumerateStoreCertificates(location, store)) {
    if (!EqualsIgnoreCase(CertificateThumbprint(der), ToUtf16(thumbprint))) continue;
    const int32_t error = RemoveStoreCertificate(location, store, der);
    if (error == ERROR_SUCCESS) return 0;
    std::fprintf(stderr, "kestrilon-machine: cannot delete the certificate (error %d)\n", error);
    return 1;
  }
  std::fprintf(stderr, "kestrilon-machine: no certificate %s in the store\n", thumbprint.c_str());
  return 1;
}

}  // namespace

int RunCert(const Arguments& args) {
  Arguments words;
  CertStoreLocation location = CertStoreLocation::CurrentUser;
  for (const std::string& arg : args) {
    if (arg == "--machine-store") {
      location = CertStoreLocation::LocalMachine;
    } else {
      words.push_back(arg);
    }
  }
  if (words.size() < 2) return Usage();
  const std::u16string store = ToUtf16(words[1]);
  if (words[0] == "list" && words.size() == 2) return List(location, store);
  if (words[0] == "add" && words.size() == 3) return Add(location, store, words[2]);
  if (words[0] == "delete" && words.size() == 3) return Delete(location, store, words[2]);
  return Usage();
}

}  // namespace Kestrilon::Tools
