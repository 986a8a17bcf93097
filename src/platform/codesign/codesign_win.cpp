// Authenticode through WinVerifyTrust (the generic verify action: the file's digest against its signed
// digest, the signature, the signer's chain), with the signer and the chain's root read from the trust
// provider's state. An unknown root is accepted here: the caller pins the publisher (SamePublisher).
// Wine's provider answers success for a chain whose root is unknown where Windows answers
// CERT_E_UNTRUSTEDROOT, so the chain's own status is read instead of relying on either answer.
#include <memory>

#include "platform/codesign/codesign.h"
#include "platform/win32_api.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

namespace Kestrilon::Platform {
namespace {

// The chain's troubles that do not make a signature invalid here: the root's trust is the caller's
// question, and revocation is not checked (no network round trip at an update).
constexpr DWORD kToleratedChainErrors =
    CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// The provider's state of one verification, closed when the object goes.
class TrustState {
 public:
  explicit TrustState(const std::wstring& path) {
    file_.cbStruct = sizeof(file_);
    file_.pcwszFilePath = path.c_str();
    data_.cbStruct = sizeof(data_);
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_NONE;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    data_.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;  // never fetch anything
    status_ = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  ~TrustState() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  TrustState(const TrustState&) = delete;
  TrustState& operator=(const TrustState&) = delete;

  LONG Status() const { return status_; }
  CRYPT_PROVIDER_SGNR* Signer() const {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
    return provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  }

 private:
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file_{};
  WINTRUST_DATA data_{};
  LONG status_ = 0;
};

std::vector<uint8_t> Bytes(const BYTE* data, DWORD size) { return std::vector<uint8_t>(data, data + size); }

SignatureState StateOf(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case ERROR_SUCCESS:
    case CERT_E_UNTRUSTEDROOT: return SignatureState::Valid;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN: return SignatureState::Unsigned;
    case TRUST_E_BAD_DIGEST: return SignatureState::Altered;
    default: return SignatureState::Invalid;
  }
}

}  // namespace

CodeSignature ReadCodeSignature(const std::filesystem::path& file) {
  const std::wstring path = file.wstring();
  TrustState trust(path);
  CodeSignature signature;
  signature.status = static_cast<int32_t>(trust.Status());
  signature.state = StateOf(trust.Status());
  if (signature.state != SignatureState::Valid) return signature;

  CRYPT_PROVIDER_SGNR* signer = trust.Signer();
  const CERT_CHAIN_CONTEXT* chain = signer ? signer->pChainContext : nullptr;
  if (!chain || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0 ||
      (chain->TrustStatus.dwErrorStatus & ~kToleratedChainErrors) != 0) {
    signature.state = SignatureState::Invalid;
    return signature;
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  const CERT_CONTEXT* leaf = simple->rgpElement[0]->pCertContext;
  const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  // A chain that stops short of a self-signed certificate has no root to compare.
  if (!::CertCompareCertificateName(X509_ASN_ENCODING, &root->pCertInfo->Subject, &root->pCertInfo->Issuer)) {
    signature.state = SignatureState::Invalid;
    return signature;
  }
  signature.signerSubject = Bytes(leaf->pCertInfo->Subject.pbData, leaf->pCertInfo->Subject.cbData);
  signature.root = Bytes(root->pbCertEncoded, root->cbCertEncoded);
  wchar_t name[256] = {};
  if (::CertGetNameStringW(leaf, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256) > 1) signature.signerName = FromWide(name);
  return signature;
}

}  // namespace Kestrilon::Platform
