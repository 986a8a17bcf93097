// Linux programs (ELF) carry no Authenticode signature, and the Linux build signs nothing: every file
// reads as unsigned, so a Linux program never asks its update for a publisher.
#include "platform/codesign/codesign.h"

namespace Kestrilon::Platform {

CodeSignature ReadCodeSignature(const std::filesystem::path&) { return {}; }

}  // namespace Kestrilon::Platform
