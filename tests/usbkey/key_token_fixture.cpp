/*
 * Builds DER test certificates with OpenSSL, sets the TZ environment for a test, and runs a
 * private SoftHSM configuration whose tokens and objects are made by shelling out to softhsm2-util
 * and pkcs11-tool. Every certificate is signed with one P-256 key made on first use. SoftHsmTokens
 * points SOFTHSM2_CONF at a config in its temporary folder for its lifetime, so tokens must be
 * made and filled while it lives, and AddCertificate needs a token from InitToken first, since it
 * logs in with that PIN.
 */
#include "usbkey/key_token_fixture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>

namespace Kestrilon::Testing {
namespace {

EVP_PKEY* TestKey() {
  // Made once on first call and shared by every certificate, so each certificate's public key is
  // also its signing key, whatever issuer name it carries.
  static EVP_PKEY* key = EVP_EC_gen("P-256");
  return key;
}

void AddName(X509_NAME* name, const std::vector<std::pair<std::string, std::string>>& attributes) {
  for (const auto& [field, value] : attributes) {
    // Set -1 adds the entry to the previous relative name, 0 starts a new one: C, O, CN, +OU gives
    // three relative names, the last holding CN and OU.
    const bool joins = !field.empty() && field[0] == '+';
    const std::string type = joins ? field.substr(1) : field;
    X509_NAME_add_entry_by_txt(name, type.c_str(), MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, joins ? -1 : 0);
  }
}

// Output is discarded; the raw system() status is 0 only when the command exits with 0.
int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace

std::vector<uint8_t> MakeCertificate(const CertificateSpec& wanted) {
  X509* certificate = X509_new();
  // Versions count from zero, so 2 is X.509 v3.
  X509_set_version(certificate, 2);
  // The bytes are read most significant first: the default {01, 02, 03} becomes serial 0x010203.
  BIGNUM* serial = BN_bin2bn(wanted.serial.data(), static_cast<int>(wanted.serial.size()), nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate));
  BN_free(serial);
  AddName(X509_get_issuer_name(certificate), wanted.issuer);
  AddName(X509_get_subject_name(certificate), wanted.subject);
  ASN1_TIME_set(X509_getm_notBefore(certificate), static_cast<time_t>(wanted.notBefore));
  ASN1_TIME_set(X509_getm_notAfter(certificate), static_cast<time_t>(wanted.notAfter));
  X509_set_pubkey(certificate, TestKey());
  if (!wanted.keyUsage.empty()) {
    X509_EXTENSION* usage = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, wanted.keyUsage.c_str());
    // X509_add_ext stores a copy, so the extension is freed right after.
    X509_add_ext(certificate, usage, -1);
    X509_EXTENSION_free(usage);
  }
  X509_sign(certificate, TestKey(), EVP_sha256());
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer; a failed encoding gives a negative length and so
  // an empty vector.
  const int length = i2d_X509(certificate, &der);
  std::vector<uint8_t> bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  X509_free(certificate);
  return bytes;
}

ScopedTimeZone::~ScopedTimeZone() {
  if (restore_) restore_();
}

bool ScopedTimeZone::Use(const char* zone) {
  // TZ is saved only on the first Use, so after several calls the destructor restores the value
  // from before all of them, unsetting it if it was unset.
  if (!restore_) {
    const char* old = std::getenv("TZ");
    restore_ = [saved = old ? std::optional<std::string>(old) : std::nullopt] {
      if (saved) {
        setenv("TZ", saved->c_str(), 1);
      } else {
        unsetenv("TZ");
      }
      tzset();
    };
  }
  setenv("TZ", zone, 1);
  // tzset makes the C library reread TZ at once; on this platform Use always succeeds.
  tzset();
  return true;
}

SoftHsmTokens::SoftHsmTokens() : dir_("kestrilon-softhsm") {
  std::filesystem::create_directories(dir_.Path() / "tokens");
  WriteFileText(dir_.Path() / "softhsm2.conf", "directories.tokendir = " + (dir_.Path() / "tokens").string() +
                                                   "\nobjectstore.backend = file\nlog.level = ERROR\n");
  // The tool processes Run starts inherit this, so they use this configuration and token folder.
  setenv("SOFTHSM2_CONF", (dir_.Path() / "softhsm2.conf").c_str(), 1);
}

SoftHsmTokens::~SoftHsmTokens() { unsetenv("SOFTHSM2_CONF"); }

bool SoftHsmTokens::Available() {
  return std::filesystem::exists(ModulePath()) && Run("command -v softhsm2-util") == 0 &&
         Run("command -v pkcs11-tool") == 0;
}

void SoftHsmTokens::InitToken(const std::string& label) {
  // Fixed user PIN 1234 and SO PIN 5678; --free puts the token in the first free slot.
  ASSERT_EQ(Run("softhsm2-util --init-token --free --label '" + label + "' --pin 1234 --so-pin 5678"), 0);
}

void SoftHsmTokens::DeleteToken(const std::string& label) {
  ASSERT_EQ(Run("softhsm2-util --delete-token --token '" + label + "'"), 0);
}

void SoftHsmTokens::AddCertificate(const std::string& token, const std::vector<uint8_t>& der, const std::string& idHex) {
  // A new numbered file per call, so earlier objects' files are not overwritten; all stay in the
  // folder until it goes.
  const auto file = dir_.Path() / ("object" + std::to_string(++files_) + ".der");
  // The temporary stream is closed, and so flushed, at the end of this statement, before
  // pkcs11-tool reads the file.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), der.size());
  ASSERT_EQ(Run("pkcs11-tool --module " + ModulePath() + " --token-label '" + token +
                "' --login --pin 1234 --write-object '" + file.string() + "' --type cert --id " + idHex),
            0);
}

}  // namespace Kestrilon::Testing
