#pragma once
// Certificates made for the tests, and the keys holding them: SoftHSM tokens on Linux, a provider of the
// tests' own on Windows (key_token_fixture_win.cpp).
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace Kestrilon::Testing {

struct CertificateSpec {
  std::vector<uint8_t> serial = {0x01, 0x02, 0x03};  // most significant first
  // Attributes in encoding order (most general first); a name starting with '+' joins the previous one.
  std::vector<std::pair<std::string, std::string>> issuer = {{"C", "CN"}, {"O", "Test CA"}, {"CN", "Test Root"}};
  std::vector<std::pair<std::string, std::string>> subject = {{"C", "CN"}, {"O", "Bank"}, {"CN", "Holder"}};
  int64_t notBefore = 1488414600;  // 2017-03-02 00:30:00 UTC
  int64_t notAfter = 1551486600;  // 2019-03-02 00:30:00 UTC
  std::string keyUsage;           // OpenSSL's keyUsage text, e.g. "digitalSignature"; empty: no extension
                                  // (Windows: not written; its keys say their use themselves)
};

std::vector<uint8_t> MakeCertificate(const CertificateSpec& wanted);

// The machine's local time zone for a test, in the POSIX form "CST-8" (eight hours east of UTC), and put
// back when the object goes. False when it cannot be had: Wine takes the zone from the TZ its process
// started with, and a Windows program changes it only with a privilege.
class ScopedTimeZone {
 public:
  ScopedTimeZone() = default;
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  bool Use(const char* zone);

 private:
  std::function<void()> restore_;  // puts back the zone before the first Use
};

#ifdef _WIN32
// A cryptographic service provider of the tests' own, standing in for a key vendor's: the library
// kestrilon_test_csp.dll registered under a provider name, whose key containers are the subkeys of
// HKCU\Software\Kestrilon\TestCsp in name order (the provider's default container exists while that
// key does: the key is plugged in). A container's values "Signature" and "Exchange" (REG_BINARY) are the
// certificates of its two keys (empty: a key without a certificate); "Locked" (REG_DWORD 1) makes it
// refuse to open; "AsksUser" (REG_DWORD 1) makes it want a PIN dialog, which it would show unless asked
// silently. Container names travel in the ANSI code page, as a vendor's provider takes and lists them.
// The provider counts the contexts it was asked for without CRYPT_SILENT, and those of its default
// container that were not verification contexts (each could have shown a dialog). Everything is removed
// when the object goes.
class TestProvider {
 public:
  explicit TestProvider(std::u16string name);
  ~TestProvider();
  TestProvider(const TestProvider&) = delete;
  TestProvider& operator=(const TestProvider&) = delete;
  const std::u16string& Name() const { return name_; }
  void PlugIn();
  void AddContainer(const std::string& container, const std::vector<uint8_t>* signature,
                    const std::vector<uint8_t>* exchange, bool locked = false);
  void AskUserFor(const std::string& container);
  // What the provider counted (see above).
  uint32_t UnsilentAcquires() const;
  uint32_t DefaultContainerOpens() const;

 private:
  std::u16string name_;
};
#else

// A SoftHSM configuration of its own (SOFTHSM2_CONF is set while the object lives) and its tokens.
class SoftHsmTokens {
 public:
  SoftHsmTokens();
  ~SoftHsmTokens();
  static std::string ModulePath() { return "/usr/lib/softhsm/libsofthsm2.so"; }
  static bool Available();

  void InitToken(const std::string& label);
  void DeleteToken(const std::string& label);
  // Stores a certificate object (CKA_ID given as hexadecimal) on the token with that label.
  void AddCertificate(const std::string& token, const std::vector<uint8_t>& der, const std::string& idHex);
  const std::filesystem::path& Folder() const { return dir_.Path(); }

 private:
  TempDir dir_;
  int files_ = 0;
};
#endif

}  // namespace Kestrilon::Testing
