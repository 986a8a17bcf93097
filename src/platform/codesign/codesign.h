#pragma once
// Authenticode signatures of program files, as the system verifies them: whether a file is signed, whether
// its signature holds for its bytes, and who signed it (the signer certificate's subject and the root of
// its chain), so that a caller can ask whether two programs come from the same publisher.
//
// Trust in the root is not asked of the machine: a publisher's own certificate authority (a bank's, or a
// build's test authority) is in no root store, and the caller compares publishers instead.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Kestrilon::Platform {

enum class SignatureState {
  Valid,     // signed, the signature matches the bytes, the chain is whole (its root may be unknown)
  Unsigned,  // no signature, or no kind of file that can carry one
  Altered,   // signed, but the signed bytes were changed afterwards
  Invalid,   // signed, but the signature or its certificate chain does not hold (expired, revoked, ...)
};

struct CodeSignature {
  SignatureState state = SignatureState::Unsigned;
  int32_t status = 0;                  // the system's answer (WinVerifyTrust's HRESULT), for the log
  std::vector<uint8_t> signerSubject;  // Valid only: the signer certificate's subject name, DER
  std::u16string signerName;           // Valid only: its common name
  std::vector<uint8_t> root;           // Valid only: the chain's root certificate, DER
};

// Verifies the file's embedded signature. Linux programs carry none: on Linux every file reads Unsigned.
CodeSignature ReadCodeSignature(const std::filesystem::path& file);

// Whether `a` and `b` are valid signatures of one publisher: the same signer subject and the same root.
bool SamePublisher(const CodeSignature& a, const CodeSignature& b);

}  // namespace Kestrilon::Platform
