/*
 * Reads the init options into a profile (win10-x64 unless given), an optional edition and a force
 * flag, then asks MachineImage::Create to build the image in the directory already chosen by
 * --machine or $KESTRILON_MACHINE. An unrecognised argument, or a --profile or --edition with no
 * value after it, prints the usage with the known profile and edition names and fails. An empty
 * default directory or a failed Create prints the reason and returns 1.
 */
#include <cstdio>
#include <string>

#include "platform/machine/machine_image.h"
#include "tools/kestrilon-machine/commands.h"

namespace Kestrilon::Tools {

int RunInit(const Arguments& args) {
  std::string profile = "win10-x64";
  std::string edition;
  bool force = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--profile" && i + 1 < args.size()) {
      profile = args[++i];
    } else if (args[i].rfind("--profile=", 0) == 0) {
      // Ten is the length of "--profile=", so "--profile=win7" gives "win7"; the same count fits
      // "--edition=" below.
      profile = args[i].substr(10);
    } else if (args[i] == "--edition" && i + 1 < args.size()) {
      edition = args[++i];
    } else if (args[i].rfind("--edition=", 0) == 0) {
      edition = args[i].substr(10);
    } else if (args[i] == "--force") {
      force = true;
    } else {
      std::fprintf(stderr, "usage: kestrilon-machine init [--profile NAME] [--edition EDITION] [--force]\nprofiles:");
      for (const std::string& name : Platform::MachineImage::ProfileNames()) std::fprintf(stderr, " %s", name.c_str());
      std::fprintf(stderr, "\neditions:");
      for (const std::string& name : Platform::MachineImage::EditionNames()) std::fprintf(stderr, " %s", name.c_str());
      std::fprintf(stderr, "\n");
      return 1;
    }
  }
  auto root = Platform::MachineImage::DefaultDirectory();
  std::string error;
  if (root.empty()) {
    std::fprintf(stderr, "kestrilon-machine init: no folder of this user's for the machine image\n");
    return 1;
  }
  if (!Platform::MachineImage::Create(root, profile, force, &error, edition)) {
    std::fprintf(stderr, "kestrilon-machine init: %s\n", error.c_str());
    return 1;
  }
  std::printf("created %s (%s)\n", root.c_str(), profile.c_str());
  return 0;
}

}  // namespace Kestrilon::Tools
