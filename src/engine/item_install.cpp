// "install": one installer of a software item. Reads the entry's text (the installer's URL, relative to
// the configuration's base), md5, sha1, command (with %1 for the downloaded file), parameter, bit,
// condition (read, not used) and the progress hook keys.
//
// The installer is downloaded into the program's Download folder under a temporary name and renamed
// once complete and verified, so a partial file never sits under the installer's name. Only a file whose
// digest the entry names is reused without downloading it again.
//
// An installer that was not downloaded, could not be started, or ended with an exit code other than 0,
// 3010 or 1641 (ERROR_SUCCESS_REBOOT_REQUIRED and ERROR_SUCCESS_REBOOT_INITIATED: installed, Windows
// must restart) failed: the entry answers -2 and says why on standard error.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/engine.h"
#include "engine/item_classes.h"
#include "engine/repair_journal.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"
#include "util/digest.h"
#include "util/file_helpers.h"

namespace Kestrilon::Assistant {
namespace {

using namespace Platform;
namespace fs = std::filesystem;

struct InstallerEntry {
  std::u16string url;
  std::u16string command;
  std::u16string parameters;
  bool namesDigest = false;
};

InstallerEntry Parse(const ConfigEntry& entry) {
  InstallerEntry parsed;
  parsed.url = ToUtf16(Config::TheConfiguration().ResolveUrl(entry.text));
  parsed.command = ToUtf16(entry.Attribute("command"));
  parsed.parameters = ToUtf16(entry.Attribute("parameter"));
  parsed.namesDigest = !entry.Attribute("md5").empty() || !entry.Attribute("sha1").empty();
  return parsed;
}

void RemoveFile(std::u16string_view path) {
  std::error_code error;
  fs::remove(ToHostPath(path), error);
}

// The command with its first "%1" in double quotes, else its first bare %1, replaced by the quoted path.
std::u16string FillCommand(std::u16string command, const std::u16string& quoted) {
  if (size_t at = command.find(u"\"%1\""); at != std::u16string::npos) return command.replace(at, 4, quoted);
  if (size_t at = command.find(u"%1"); at != std::u16string::npos) return command.replace(at, 2, quoted);
  return command;
}

// Exit codes of an installer that did its work.
bool IsSuccessExitCode(int code) { return code == 0 || code == 3010 || code == 1641; }

// Says on standard error why the installer at `url` failed; -2.
int32_t Failure(std::u16string_view url, const std::string& why) {
  std::fprintf(stderr, "kestrilon: the installer %s failed: %s\n", ToUtf8(url).c_str(), why.c_str());
  return kFail;
}

// 2 when the installer ran and reported success; otherwise -2, saying why.
int32_t Outcome(const InstallerEntry& installer, const Util::ProgramRun& run) {
  if (!run.started) return Failure(installer.url, "it could not be started: " + run.whyNotStarted);
  if (!IsSuccessExitCode(run.exitCode))
    return Failure(installer.url, "it ended with exit code " + std::to_string(run.exitCode));
  return kPass;
}

// Downloads the installer into `local` through a temporary name; 2 when it is there and verified.
int32_t Download(const ConfigEntry& entry, const std::u16string& url, const std::u16string& local) {
  const std::u16string temporary = local + u".download";
  RemoveFile(temporary);
  Network::DownloadJob job;
  job.url = url;
  job.file = temporary;
  ApplyProgressHook(entry, job);
  std::string why;
  if (Failed(Network::AssistantHttp().DownloadToFile(job))) why = "it was not downloaded";
  else if (VerifyDownload(entry, temporary) != kPass) why = "its download does not have the listed digest";
  else if (Util::MoveIntoPlace(temporary, local) != S_OK) why = "its download could not be put in place";
  if (why.empty()) return kPass;
  RemoveFile(temporary);
  return Failure(url, why);
}

class ItemInstall final : public ICheckFix {
 public:
  int32_t CheckEntry(const ConfigEntry& entry) override {
    (void)entry.Attribute("condition");  // configurations carry it; nothing depends on it
    return kPass;
  }

  int32_t FixEntry(const ConfigEntry& entry) override {
    if (IsSkippedOn32Bit(entry)) return kPass;
    const InstallerEntry installer = Parse(entry);
    const std::u16string local = Util::DownloadTargetPath(installer.url);
    if (installer.url.empty()) return kFail;
    if (local.empty()) return Failure(installer.url, "its name names no file of the download folder");
    // Without a digest nothing tells a complete earlier download from a stale or partial one.
    if (!(installer.namesDigest && VerifyDownload(entry, local) == kPass) &&
        Download(entry, installer.url, local) != kPass)
      return kFail;

    if (!PassesDownloadCheck(local, installer.command)) {
      RemoveFile(local);
      return kFail;
    }

    // A download arrives without its execute bit; a command may run it directly ("%1" /quiet).
    std::error_code error;
    fs::permissions(ToHostPath(local), fs::perms::owner_exec, fs::perm_options::add, error);
    const std::u16string quoted = u"\"" + local + u"\"";
    // What an installer changes is its own to undo (its uninstaller): the journal only says it ran.
    JournalTarget ran;
    ran.kind = JournalTarget::Kind::Installer;
    ran.location = ToUtf8(installer.url);
    ran.name = ToUtf8(installer.command.empty() ? installer.parameters : installer.command);
    return RecordChange(ran, [&] {
      return Outcome(installer, installer.command.empty() ? Util::OpenThroughShell(quoted, installer.parameters)
                                                          : Util::RunProgram(FillCommand(installer.command, quoted)));
    });
  }
};

}  // namespace

int32_t VerifyDownload(const ConfigEntry& entry, std::u16string_view path) {
  const fs::path host = ToHostPath(path);
  std::error_code error;
  if (host.empty() || !fs::exists(host, error) || fs::is_directory(host, error)) return kFail;
  const struct {
    Util::DigestAlgorithm algorithm;
    const char* attribute;
  } digests[] = {{Util::DigestAlgorithm::Md5, "md5"}, {Util::DigestAlgorithm::Sha1, "sha1"}};
  for (const auto& digest : digests) {
    const std::string wanted = AsciiLower(std::string_view(entry.Attribute(digest.attribute)));
    if (wanted.empty()) continue;
    std::string actual;
    if (!Util::FileDigestHex(digest.algorithm, host, actual) || actual != wanted) return kFail;
  }
  return kPass;
}

std::unique_ptr<ICheckFix> MakeItemInstall() { return std::make_unique<ItemInstall>(); }

}  // namespace Kestrilon::Assistant
