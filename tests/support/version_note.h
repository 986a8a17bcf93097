#pragma once
// Copies of the program's ELF binaries with another version in their version note (objcopy), as the
// demo bank makes its update; on Windows, of its programs with another version in their version resource.
#include <filesystem>
#include <string>

namespace Kestrilon::Testing {

// Copies `program` to `copy` with the version note's file and product versions set to "a.b.c.d";
// false when objcopy fails (on Windows: when the program has no version block to rewrite).
bool CopyWithVersion(const std::filesystem::path& program, const std::filesystem::path& copy,
                     const std::string& version);

}  // namespace Kestrilon::Testing
