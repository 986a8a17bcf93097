#pragma once
// What the digests on the system's crypto API share with the algorithm registration (private to util/).
#include <optional>
#include <string_view>

#include "util/digest.h"

namespace Kestrilon::Util {

// The digest a name stands for ("MD5", "sha-256", ...; case-insensitive), nullopt for another name.
std::optional<DigestAlgorithm> DigestAlgorithmByName(std::string_view name);

}  // namespace Kestrilon::Util
