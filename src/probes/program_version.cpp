/*
 * Reads the fixed version block of the running program's own file and formats it as text,
 * returning empty when the file has none or cannot be read.
 */
#include "platform/fs/fs.h"
#include "platform/pe/pe.h"
#include "probes/probes.h"

namespace Kestrilon::Probes {

std::string ProgramVersion() {
  Platform::FixedFileInfo info;
  if (!Platform::ReadFixedFileInfo(Platform::ModuleFileName(), &info)) return {};
  return Platform::FileVersionText(info);
}

}  // namespace Kestrilon::Probes
