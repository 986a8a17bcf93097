// The image user's Internet cache folder: the shell's registry entry (Windows asks the known folder).
#include "platform/fs/fs.h"

namespace Kestrilon::Platform {

std::u16string InternetCacheFolder() { return UserShellFolder(u"Cache"); }

}  // namespace Kestrilon::Platform
