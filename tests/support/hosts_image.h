#pragma once
// A throw-away machine image whose hosts link points at a file of the test's own, never /etc/hosts.
#include <filesystem>
#include <string>

#include "platform/fs/fs.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Testing {

class HostsImage {
 public:
  explicit HostsImage(const std::string& profile = "win10-x64") : machine_(profile) {
    // The native System32 of every profile (XP's folders are spelt WINDOWS\system32).
    void* redirection = nullptr;
    const bool disabled = Platform::Wow64DisableFsRedirection(&redirection);
    const std::filesystem::path link =
        Platform::ToHostPath(Platform::ExpandEnvironmentStrings(u"%windir%\\System32\\drivers\\etc\\hosts"));
    if (disabled) Platform::Wow64RevertFsRedirection(redirection);
    std::filesystem::remove(link);
    std::filesystem::create_symlink(hostsFile_, link);
  }
  const std::filesystem::path& HostsFile() const { return hostsFile_; }
  void WriteHosts(const std::string& bytes) const { WriteFileText(hostsFile_, bytes); }
  std::string ReadHosts() const { return ReadFileText(hostsFile_); }
  const TempMachine& Machine() const { return machine_; }

 private:
  TempMachine machine_;
  TempDir files_{"kestrilon-hosts"};
  std::filesystem::path hostsFile_ = files_ / "hosts";
};

}  // namespace Kestrilon::Testing
