/*
 * Both signatures must be Valid, with signer subjects and roots that are non-empty and equal byte
 * for byte; empty fields never match.
 */
#include "platform/codesign/codesign.h"

namespace Kestrilon::Platform {

bool SamePublisher(const CodeSignature& a, const CodeSignature& b) {
  return a.state == SignatureState::Valid && b.state == SignatureState::Valid && !a.signerSubject.empty() &&
         a.signerSubject == b.signerSubject && !a.root.empty() && a.root == b.root;
}

}  // namespace Kestrilon::Platform
