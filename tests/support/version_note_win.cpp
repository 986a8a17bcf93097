// On Windows the program's version is its version resource: the copy's fixed version block is rewritten
// in place (the block of the running version, found by its signature and fields), as the build wrote it.
#include <cstring>

#include "platform/pe/pe.h"
#include "support/temp_dir.h"
#include "support/version_note.h"

namespace Kestrilon::Testing {

bool CopyWithVersion(const std::filesystem::path& program, const std::filesystem::path& copy,
                     const std::string& version) {
  Platform::FixedFileInfo current;
  const std::optional<Platform::FixedFileInfo> wanted = Platform::ParseFixedFileInfo(version);
  if (!wanted || !Platform::ReadFixedFileInfo(program, &current)) return false;
  std::string bytes = ReadFileText(program);
  const uint32_t found[6] = {current.dwSignature,      current.dwStrucVersion,     current.dwFileVersionMS,
                             current.dwFileVersionLS,  current.dwProductVersionMS, current.dwProductVersionLS};
  const uint32_t replaced[6] = {current.dwSignature,    current.dwStrucVersion,     wanted->dwFileVersionMS,
                                wanted->dwFileVersionLS, wanted->dwProductVersionMS, wanted->dwProductVersionLS};
  const std::string from(reinterpret_cast<const char*>(found), sizeof found);
  const size_t at = bytes.find(from);
  if (at == std::string::npos || bytes.find(from, at + 1) != std::string::npos) return false;
  bytes.replace(at, sizeof replaced, reinterpret_cast<const char*>(replaced), sizeof replaced);
  WriteFileText(copy, bytes);
  return true;
}

}  // namespace Kestrilon::Testing
