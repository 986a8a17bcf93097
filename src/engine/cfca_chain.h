#pragma once
// Private to engine/: the DER bytes of the CFCA chain the program carries, in the order the chain is
// checked and installed (root, policy CA, operation CA, operation CA1, operation CA2). Compiled in from
// the folder the build names (cmake/CfcaChain.cmake).
#include <array>
#include <cstdint>
#include <span>

namespace Kestrilon::Assistant {

std::array<std::span<const uint8_t>, 5> CfcaChainDer();

}  // namespace Kestrilon::Assistant
