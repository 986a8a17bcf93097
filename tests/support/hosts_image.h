#pragma once
// The hosts file a test works on, never the Linux machine's /etc/hosts. On Linux: a throw-away machine
// image whose hosts link points at a file of the test's own. On Windows: the machine's own hosts file
// (the throw-away Wine prefix's), saved when the object is made and put back byte for byte when it goes;
// meanwhile the test starts from no hosts file at all, as on Linux.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs/fs.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Testing {

class HostsImage {
 public:
  explicit HostsImage(const std::string& profile = "win10-x64");
  ~HostsImage();
  HostsImage(const HostsImage&) = delete;
  HostsImage& operator=(const HostsImage&) = delete;
  // The file the program reads as %windir%\System32\drivers\etc\hosts, as this test process reaches it.
  const std::filesystem::path& HostsFile() const { return hostsFile_; }
  void WriteHosts(const std::string& bytes) const { WriteFileText(hostsFile_, bytes); }
  std::string ReadHosts() const { return ReadFileText(hostsFile_); }
  const TempMachine& Machine() const { return machine_; }

 private:
  TempMachine machine_;
#ifdef _WIN32
  std::filesystem::path hostsFile_;
  std::optional<std::string> saved_;  // the machine's file as it was (none: there was none)
#else
  TempDir files_{"kestrilon-hosts"};
  std::filesystem::path hostsFile_ = files_ / "hosts";
#endif
};

#ifdef _WIN32
// A 32-bit test on 64-bit Windows reaches the native System32 through its alias Sysnative, which plain
// file calls (and the child processes of the test) see without turning the redirection off.
inline HostsImage::HostsImage(const std::string& profile) : machine_(profile) {
  const std::filesystem::path windows = Platform::ExpandEnvironmentStrings(u"%windir%");
  const std::filesystem::path system = windows / (Platform::IsWow64Process() ? "Sysnative" : "System32");
  hostsFile_ = system / "drivers" / "etc" / "hosts";
  std::error_code error;
  if (std::filesystem::exists(hostsFile_, error)) saved_ = ReadFileText(hostsFile_);
  std::filesystem::remove(hostsFile_, error);
}

inline HostsImage::~HostsImage() {
  std::error_code error;
  if (saved_)
    WriteFileText(hostsFile_, *saved_);
  else
    std::filesystem::remove(hostsFile_, error);
}
#else
inline HostsImage::HostsImage(const std::string& profile) : machine_(profile) {
  // The native System32 of every profile (XP's folders are spelt WINDOWS\system32).
  void* redirection = nullptr;
  const bool disabled = Platform::Wow64DisableFsRedirection(&redirection);
  const std::filesystem::path link =
      Platform::ToHostPath(Platform::ExpandEnvironmentStrings(u"%windir%\\System32\\drivers\\etc\\hosts"));
  if (disabled) Platform::Wow64RevertFsRedirection(redirection);
  std::filesystem::remove(link);
  std::filesystem::create_symlink(hostsFile_, link);
}

inline HostsImage::~HostsImage() = default;
#endif

}  // namespace Kestrilon::Testing
