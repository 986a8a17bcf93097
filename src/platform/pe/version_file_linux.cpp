// A file's version block, read from its bytes: the PE files of the image and the bank, and the version
// notes of the program's own ELF binaries.
#include "platform/fd/fd.h"
#include "platform/pe/byte_source.h"
#include "platform/pe/pe.h"

namespace Kestrilon::Platform {

bool ReadFixedFileInfo(const std::filesystem::path& hostFile, FixedFileInfo* out) {
  UniqueFd fd = OpenForReading(hostFile);
  if (!fd.IsOpen()) return false;
  OpenFileStatus status;
  if (StatOpenFile(fd.Get(), status) != 0 || !status.regular) return false;  // not a FIFO or device
  return FindVersionInSource(FileSource(fd.Get()), out);
}

}  // namespace Kestrilon::Platform
