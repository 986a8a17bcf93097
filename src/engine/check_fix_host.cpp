// "host": the bank's host names must not be redirected by the system's hosts file. Reads each entry's
// text (a host name). The check reads the file once per group; the repair removes the names from the
// lines that redirect them and writes the file back whole, or not at all. A user who may not write the
// system's hosts file has the one helper that may, started through pkexec, replace it.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "engine/engine.h"
#include "engine/hosts_text.h"
#include "engine/item_classes.h"
#include "engine/repair_journal.h"
#include "platform/fd/fd.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "util/file_helpers.h"

namespace Kestrilon::Assistant {
namespace {

constexpr std::u16string_view kHostsPath = u"%windir%\\system32\\drivers\\etc\\hosts";
constexpr char kHostsHelper[] = "kestrilon-hosts-helper";
// The system's own pkexec, never one found first on PATH: a program of the user's could imitate its
// password prompt.
constexpr char kPkexec[] = "/usr/bin/pkexec";

// The helper beside the program (a build folder, lib/kestrilon/ where the installed program runs from),
// else in the program's private folder lib/kestrilon/ beside the bin/ it was started from.
std::optional<std::filesystem::path> FindHostsHelper() {
  const std::filesystem::path folder = Platform::ModuleFileName().parent_path();
  for (const std::filesystem::path& helper :
       {folder / kHostsHelper, (folder / ".." / "lib" / "kestrilon" / kHostsHelper).lexically_normal()})
    if (Platform::IsRunnableFile(helper)) return helper;
  return std::nullopt;
}

// The native System32, not its 32-bit stand-in, for the scope's life.
class NativeSystemFolder {
 public:
  NativeSystemFolder() : disabled_(Util::DisableWow64Redirection()) {}
  ~NativeSystemFolder() {
    if (disabled_) Util::RevertWow64Redirection();
  }
  NativeSystemFolder(const NativeSystemFolder&) = delete;
  NativeSystemFolder& operator=(const NativeSystemFolder&) = delete;

 private:
  bool disabled_;
};

std::optional<HostsText> ReadHostsFile() {
  const std::u16string path = Util::ExpandEnvironmentPath(kHostsPath);
  if (path.empty()) return std::nullopt;
  NativeSystemFolder native;
  const std::filesystem::path hostPath = Platform::ToHostPath(path);
  if (hostPath.empty()) return std::nullopt;
  // Read and indexed part by part (a blocking list may make the file large).
  Platform::UniqueFd file = Platform::OpenForReading(hostPath);
  if (!file.IsOpen()) return std::nullopt;
  return HostsText::Read(file.Get());
}

// Why the file stays as it is, said once in the process's life: every later repair fails the same way.
bool NotReplaced(const std::string& why) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) std::fprintf(stderr, "kestrilon: the hosts file was not repaired: %s\n", why.c_str());
  return false;
}

// The program's helper, started through pkexec (polkit asks the user for an administrator's
// password), replaces the file the image's hosts link points at with `bytes` on its standard input. The
// helper takes only /etc/hosts and checks the text itself.
bool ReplaceWithRights(const std::filesystem::path& hostsLink, std::string_view bytes) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(hostsLink, error);
  if (error) return NotReplaced(hostsLink.string() + ": " + error.message());
  if (!Platform::IsRunnableFile(kPkexec))
    return NotReplaced("this user may not write " + target.string() + " and pkexec is not installed");
  const std::optional<std::filesystem::path> helper = FindHostsHelper();
  if (!helper) return NotReplaced(std::string(kHostsHelper) + " is missing beside the program and in lib/kestrilon/");

  Platform::StartOptions options;
  options.standardInput = std::string(bytes);
  Platform::ChildProcess child;
  int startError = 0;
  if (!Platform::ChildProcess::Start({kPkexec, helper->string(), "replace-hosts", target.string()}, options,
                                     &child, &startError))
    return NotReplaced("pkexec could not be started: " + std::string(std::strerror(startError)));
  switch (const int status = child.WaitForExit()) {
    case 0: return true;
    case 1: return NotReplaced(std::string(kHostsHelper) + " refused to replace " + target.string());
    case 2: return NotReplaced(std::string(kHostsHelper) + " could not write " + target.string());
    case 126: return NotReplaced("the administrator's password was not given");
    case 127: return NotReplaced("pkexec was not authorized (no polkit authority or agent, or the rights refused)");
    default: return NotReplaced("pkexec ended with status " + std::to_string(status));
  }
}

class CheckFixHost final : public ICheckFix {
 public:
  int32_t CheckBegin() override {
    hosts_ = ReadHostsFile();
    return hosts_ ? kPass : kFail;
  }

  int32_t CheckEntry(const ConfigEntry& entry) override {
    if (!hosts_) return kFail;
    return hosts_->Redirects(entry.text) ? kFail : kPass;
  }

  Finding DescribeBegin() override {
    if (ReadHostsFile()) return {};
    return {"the hosts file cannot be read", "a readable hosts file"};
  }

  // The line that redirects the name, read from the file as it is now.
  Finding DescribeEntry(const ConfigEntry& entry) override {
    const std::optional<HostsText> hosts = ReadHostsFile();
    if (!hosts) return {"the hosts file cannot be read", "no line redirecting " + entry.text};
    const std::string line = hosts->RedirectingLine(entry.text);
    return {line.empty() ? "no line redirects it" : line, "no line redirecting " + entry.text};
  }

  // The repair works on the file as it is now, so that neither a repair without a check before it nor a
  // change made since the check is lost (nothing is ever written from an empty or stale text).
  int32_t FixBegin() override {
    hosts_ = ReadHostsFile();
    changed_ = false;
    return hosts_ ? kPass : kFail;
  }

  int32_t FixEntry(const ConfigEntry& entry) override {
    if (!hosts_) return kFail;
    if (hosts_->Remove(entry.text)) changed_ = true;
    return kPass;
  }

  // The file is replaced whole (a new file renamed over it, owner and mode kept), so a failed or
  // interrupted write leaves the old one as it was. Root writes it directly; another user who may not
  // asks for the rights.
  int32_t FixEnd() override {
    if (!hosts_) return kFail;
    if (!changed_) return kPass;
    const std::string bytes(hosts_->Bytes());
    JournalTarget hostsFile;
    hostsFile.kind = JournalTarget::Kind::HostsFile;
    if (RecordChange(hostsFile, [&] { return WriteHostsFileBytes(bytes) ? kPass : kFail; }) != kPass) return kFail;
    changed_ = false;
    return kPass;
  }

 private:
  std::optional<HostsText> hosts_;
  bool changed_ = false;
};

}  // namespace

bool ReadHostsFileBytes(std::string& bytes) {
  const std::u16string path = Util::ExpandEnvironmentPath(kHostsPath);
  if (path.empty()) return false;
  NativeSystemFolder native;
  return Platform::Succeeded(Util::ReadWholeFile(path, bytes));
}

bool WriteHostsFileBytes(std::string_view bytes) {
  const std::u16string path = Util::ExpandEnvironmentPath(kHostsPath);
  if (path.empty()) return false;
  NativeSystemFolder native;
  const Platform::HRESULT written = Util::WriteWholeFile(path, bytes);
  if (Platform::Succeeded(written)) return true;
  const bool mayAskForRights = written == Platform::E_ACCESSDENIED && ::geteuid() != 0;
  return mayAskForRights && ReplaceWithRights(Platform::ToHostPath(path), bytes);
}

std::unique_ptr<ICheckFix> MakeCheckFixHost() { return std::make_unique<CheckFixHost>(); }

}  // namespace Kestrilon::Assistant
