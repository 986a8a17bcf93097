/*
 * Makes a uniquely named scratch folder that only its owner can enter and deletes it with
 * everything in it when the object goes, plus whole-file helpers that tests use to read and write
 * its contents.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace Kestrilon::Testing {

// A new folder of a random name that only its owner can enter, as mkdtemp makes (which Windows lacks).
TempDir::TempDir(const std::string& prefix) {
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    // Eight hex digits of one random 32-bit draw, so prefix "kestrilon-machine" gives a name such
    // as "kestrilon-machine-1a2b3c4d".
    std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(random()));
    std::filesystem::path path = parent / (prefix + suffix);
    std::error_code error;
    // An existing name makes create_directory return false with no error, so only a real failure
    // throws.
    if (!std::filesystem::create_directory(path, error)) {
      if (error) throw std::runtime_error("cannot create a temporary folder: " + error.message());
      continue;  // the name is taken
    }
    // A failure to narrow the permissions is not checked.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
    path_ = path;
    return;
  }
  throw std::runtime_error("cannot create a temporary folder: every name tried is taken");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are dropped so the destructor cannot throw.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
  // This overload throws when a parent folder cannot be made.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace Kestrilon::Testing
