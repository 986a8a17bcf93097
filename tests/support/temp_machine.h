#pragma once
// A throw-away machine image with a chosen profile, made the current image while the object lives.
// On Windows there is no image: the machine is the test run's own (Wine) one (temp_machine_win.cpp).
#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace Kestrilon::Testing {

class TempMachine {
 public:
  // Creates the image (throws std::runtime_error when it cannot) and makes it current.
  explicit TempMachine(const std::string& profile = "win10-x64", const std::string& edition = {});
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;
  const std::filesystem::path& Root() const { return root_; }
  // The host path of a path below C:\ ("Windows/System32").
  std::filesystem::path DriveC(const std::string& relative = "") const;

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::shared_ptr<void> cleanup_;  // Windows: puts back the registry the test changed
};

}  // namespace Kestrilon::Testing
