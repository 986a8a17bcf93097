// "host": the bank's host names must not be redirected by the system's hosts file. Reads each entry's
// text (a host name). The check reads the file once per group; the repair removes the names from the
// lines that redirect them and writes the file back whole, or not at all.
#include <optional>

#include "engine/engine.h"
#include "engine/hosts_text.h"
#include "engine/item_classes.h"
#include "util/file_helpers.h"

namespace Kestrilon::Assistant {
namespace {

constexpr std::u16string_view kHostsPath = u"%windir%\\system32\\drivers\\etc\\hosts";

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
  std::string bytes;
  if (Platform::Failed(Util::ReadWholeFile(path, bytes))) return std::nullopt;
  return HostsText(std::move(bytes));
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
  // interrupted write leaves the old one as it was.
  int32_t FixEnd() override {
    if (!hosts_) return kFail;
    if (!changed_) return kPass;
    const std::u16string path = Util::ExpandEnvironmentPath(kHostsPath);
    if (path.empty()) return kFail;
    NativeSystemFolder native;
    if (Platform::Failed(Util::WriteWholeFile(path, hosts_->Bytes()))) return kFail;
    changed_ = false;
    return kPass;
  }

 private:
  std::optional<HostsText> hosts_;
  bool changed_ = false;
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixHost() { return std::make_unique<CheckFixHost>(); }

}  // namespace Kestrilon::Assistant
