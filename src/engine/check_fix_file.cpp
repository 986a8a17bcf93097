// "file": a file that must be present with the right version or digest. Reads the entry's text (the
// path, environment variables expanded), version, md5, sha1, remote (where the repair downloads it from,
// relative to the configuration's base), bit and the progress hook keys.
//
// The repair downloads beside the target (".download") and puts the file in place only once the download
// is complete and, when the entry names a version or digest, satisfies it: a broken-off body or an error
// page never replaces a working file, and a crash mid-way leaves the target whole. A file in use is
// replaced at Windows' next start, unless the entry asks for now or never (kReplaceNowKey).
#include <filesystem>
#include <system_error>

#include "engine/engine.h"
#include "engine/item_classes.h"
#include "engine/repair_journal.h"
#include "engine/repair_refusal.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"
#include "util/file_helpers.h"

namespace Kestrilon::Assistant {
namespace {

using namespace Platform;
namespace fs = std::filesystem;

struct FileEntry {
  std::u16string path;  // expanded; empty when it does not fit a path buffer
  std::u16string url;   // resolved; empty without remote
  bool namesContent = false;  // version, md5 or sha1 given
};

FileEntry Parse(const ConfigEntry& entry) {
  FileEntry parsed;
  parsed.path = Util::ExpandEnvironmentPath(ToUtf16(entry.text));
  parsed.url = ToUtf16(Config::TheConfiguration().ResolveUrl(entry.Attribute("remote")));
  parsed.namesContent =
      !entry.Attribute("version").empty() || !entry.Attribute("md5").empty() || !entry.Attribute("sha1").empty();
  return parsed;
}

void RemoveFile(std::u16string_view path, const Wow64View& view) {
  const auto native = view.NativeFiles();
  std::error_code error;
  fs::remove(ToHostPath(path), error);
}

class CheckFixFile final : public ICheckFix {
 public:
  int32_t CheckEntry(const ConfigEntry& entry) override {
    if (IsSkippedOn32Bit(entry)) return kPass;
    return VerifyFile(entry, Parse(entry).path);
  }

  Finding DescribeEntry(const ConfigEntry& entry) override { return DescribeFile(entry, Parse(entry).path); }

  // The entry's view reaches the file system only around each call on the target's folder: the download
  // and the journal run with the redirection on (Wow64View::NativeFiles).
  int32_t FixEntry(const ConfigEntry& entry) override {
    const FileEntry file = Parse(entry);
    const Wow64View view(entry);
    if (file.url.empty()) return kNotSupported;
    if (file.path.empty()) return kFail;
    const std::u16string temporary = file.path + u".download";
    // A leftover of an earlier attempt must not pass for this download (an error status writes no file).
    RemoveFile(temporary, view);
    {
      const auto native = view.NativeFiles();
      std::error_code error;
      fs::create_directories(ToHostPath(file.path).parent_path(), error);  // a missing file's folder too
    }

    Network::DownloadJob job;
    job.url = file.url;
    job.file = temporary;
    job.nativeView = view.Uses64BitView();
    ApplyProgressHook(entry, job);
    JournalTarget replaced;
    replaced.kind = JournalTarget::Kind::File;
    replaced.location = ToUtf8(file.path);
    replaced.nativeView = view.Uses64BitView();
    const HRESULT downloaded = Network::AssistantHttp().DownloadToFile(job);
    if (downloaded == E_ACCESSDENIED) {  // the download's file could not be made beside the target
      RemoveFile(temporary, view);
      return RepairFailed(DescribeTarget(replaced), ERROR_ACCESS_DENIED);
    }
    const bool usable = Succeeded(downloaded) && (!file.namesContent || VerifyFile(entry, temporary) == kPass) &&
                        PassesDownloadCheck(temporary);
    const bool now = !entry.Attribute(kReplaceNowKey).empty();
    bool inUse = false;
    if (!usable || RecordChange(replaced, [&] {
          HRESULT moved = E_FAIL;
          {
            const auto native = view.NativeFiles();
            moved = Util::MoveIntoPlace(temporary, file.path, /*mayFinishAtRestart=*/!now);
            std::error_code ignored;
            inUse = now && Failed(moved) && moved != E_FAIL && fs::exists(ToHostPath(file.path), ignored);
          }
          if (Succeeded(moved)) return kPass;
          return RepairFailed(DescribeTarget(replaced), moved == E_ACCESSDENIED ? ERROR_ACCESS_DENIED : 0);
        }) != kPass) {
      RemoveFile(temporary, view);
      return inUse ? kInUse : kFail;
    }
    return kPass;
  }
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixFile() { return std::make_unique<CheckFixFile>(); }

}  // namespace Kestrilon::Assistant
