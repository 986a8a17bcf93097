// "host": the bank's host names must not be redirected by the system's hosts file. Reads each entry's
// text (a host name). The check reads the file once per group; the repair removes the names from the
// lines that redirect them and writes the file back whole, or not at all. A user who may not write the
// system's hosts file asks for the rights (hosts_rights_*.cpp: on Linux the one helper that may,
// started through pkexec, replaces it).
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "engine/engine.h"
#include "engine/hosts_rights.h"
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

// A line as a report shows it: a very long one (a block list's) cut short with a mark saying so.
std::string ShownLine(std::string_view line) {
  constexpr size_t kShownBytes = 200;
  if (line.size() <= kShownBytes) return std::string(line);
  size_t cut = kShownBytes;
  // Not inside a character: back over at most three continuation bytes.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80; ++back) --cut;
  return std::string(line.substr(0, cut)) + " … (" + std::to_string(line.size()) + " bytes in all)";
}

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
  Finding DescribeEntry(const ConfigEntry& entry) override { return DescribeEntries({&entry}).front().finding; }

  // Each redirecting line once (the file read once), with every failing name it redirects: a block list
  // naming many of the bank's names on one long line is reported as one short finding.
  std::vector<EntryFinding> DescribeEntries(const std::vector<const ConfigEntry*>& failing) override {
    const std::optional<HostsText> hosts = ReadHostsFile();
    std::vector<EntryFinding> findings;
    std::map<size_t, size_t> findingOfLine;  // a line's first byte -> its finding
    for (const ConfigEntry* entry : failing) {
      const std::optional<size_t> line = hosts ? hosts->FirstRedirectingLine(entry->text) : std::nullopt;
      if (!line) {
        findings.push_back({entry->text, entry->result,
                            {hosts ? "no line redirects it" : "the hosts file cannot be read",
                             "no line redirecting " + entry->text}});
        continue;
      }
      if (auto known = findingOfLine.find(*line); known != findingOfLine.end()) {
        EntryFinding& finding = findings[known->second];
        finding.entry += " " + entry->text;
        finding.finding.wanted = "no line redirecting any of these names";
        continue;
      }
      findingOfLine.emplace(*line, findings.size());
      findings.push_back({entry->text, entry->result,
                          {ShownLine(hosts->LineAt(*line)), "no line redirecting " + entry->text}});
    }
    return findings;
  }

  // The repair works on the file as it is now, so that neither a repair without a check before it nor a
  // change made since the check is lost (nothing is ever written from an empty or stale text).
  int32_t FixBegin() override {
    hosts_ = ReadHostsFile();
    changed_ = false;
    failure_ = hosts_ ? "" : "HOST文件无法读取";
    return hosts_ ? kPass : kFail;
  }

  int32_t FixEntry(const ConfigEntry& entry) override {
    if (!hosts_) return kFail;
    if (hosts_->Remove(entry.text)) changed_ = true;
    return kPass;
  }

  // The file is replaced whole (a new file renamed over it, owner and mode kept), so a failed or
  // interrupted write leaves the old one as it was. Root writes it directly; another user who may not
  // asks for the rights. The journal keeps the lines changed, not the file.
  int32_t FixEnd() override {
    failure_.clear();
    if (!hosts_) return kFail;
    if (!changed_) return kPass;
    const std::string bytes(hosts_->Bytes());
    JournalTarget hostsFile;
    hostsFile.kind = JournalTarget::Kind::HostsFile;
    hostsFile.hostsEdits = hosts_->Edits();
    if (RecordChange(hostsFile, [&] { return WriteHostsFileBytes(bytes, failure_) ? kPass : kFail; }) != kPass) {
      if (failure_.empty()) failure_ = "修复记录无法写入，HOST文件未修改";
      return kFail;
    }
    changed_ = false;
    return kPass;
  }

  std::string DescribeFixFailure() override { return failure_; }

 private:
  std::optional<HostsText> hosts_;
  bool changed_ = false;
  std::string failure_;  // why the last repair did not write the file
};

// Why a write of the hosts file failed, for the customer.
std::string WriteFailure(const std::filesystem::path& hostPath, Platform::HRESULT written) {
  if (Platform::IsReadOnlyFile(hostPath) || written == Platform::HResultFromWin32(Platform::ERROR_WRITE_PROTECT))
    return "HOST文件是只读文件";
  if (written == Platform::HResultFromWin32(Platform::ERROR_DISK_FULL)) return "磁盘空间不足，无法写入HOST文件";
  if (written == Platform::HResultFromWin32(Platform::ERROR_PATH_NOT_FOUND)) return "找不到HOST文件所在的文件夹";
  if (written == Platform::E_ACCESSDENIED) return "没有修改HOST文件的权限";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(written));
  return std::string("无法写入HOST文件（错误") + code + "）";
}

}  // namespace

bool ReadHostsFileBytes(std::string& bytes) {
  const std::u16string path = Util::ExpandEnvironmentPath(kHostsPath);
  if (path.empty()) return false;
  NativeSystemFolder native;
  return Platform::Succeeded(Util::ReadWholeFile(path, bytes));
}

bool WriteHostsFileBytes(std::string_view bytes, std::string& why) {
  const std::u16string path = Util::ExpandEnvironmentPath(kHostsPath);
  if (path.empty()) {
    why = "找不到HOST文件";
    return false;
  }
  NativeSystemFolder native;
  const Platform::HRESULT written = Util::WriteWholeFile(path, bytes);
  if (Platform::Succeeded(written)) return true;
  const std::filesystem::path hostPath = Platform::ToHostPath(path);
  // A read-only file stays so: whoever made it so meant it, and more rights would not change that.
  if (written == Platform::E_ACCESSDENIED && !Platform::RunsAsRoot() && !Platform::IsReadOnlyFile(hostPath))
    return ReplaceHostsWithRights(hostPath, bytes, why);
  why = WriteFailure(hostPath, written);
  return false;
}

std::unique_ptr<ICheckFix> MakeCheckFixHost() { return std::make_unique<CheckFixHost>(); }

}  // namespace Kestrilon::Assistant
