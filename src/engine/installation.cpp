// Installing and re-enabling software items: the installers run first, then every detect entry that
// does not pass is repaired by its class (a "file" entry downloads, a "service" entry starts the service),
// with download progress reported to the page row being installed.
#include <atomic>
#include <cstdlib>

#include "engine/engine.h"
#include "host/host.h"
#include "platform/sysinfo/sysinfo.h"

namespace Kestrilon::Assistant {
namespace {

// The journal's row of an item's repairs: its name, or the program's own update record.
std::string RowOf(const ConfigItem& item) {
  const std::string& name = item.Attribute("name");
  return name.empty() ? "update" : name;
}

std::atomic<int32_t> lastInstallPercent{0};

// Each item's progress starts from nothing: a percentage left from the previous item would swallow the
// reports of a download as short as one notification (100 after 100).
void UseInstallProgress() {
  RegisterProgressCallback(ProgressCallbackId::Install, &InstallProgressCallback);
  lastInstallPercent.store(0);
}

// Checks one detect entry as the detection does; true when it passes without a difference.
bool Passes(ICheckFix& item, ConfigEntry& entry) {
  if (item.CheckBegin() != kPass) return false;
  entry.result = 0;
  entry.result = item.CheckEntry(entry);
  if (entry.result != kPass && entry.result != kDifferent) return false;
  return item.CheckEnd() == kPass && entry.result == kPass;
}

}  // namespace

void InstallProgressCallback(const Network::DownloadProgress& progress) {
  int32_t percent = progress.percent;
  const int32_t last = lastInstallPercent.load();
  if (std::abs(static_cast<int64_t>(percent) - last) <= 1 && percent != 0) return;
  if (percent < 0 && last > 0) percent = 100;  // a download that fails after progress ends the bar
  UI::SetProgress(percent, CurrentInstallIndex(), progress.hasProgress);
  lastInstallPercent.store(percent);
}

int32_t RunInstallation(ConfigItem& record, ProgressCallbackId progress) {
  const JournalRecord journal(RowOf(record));
  bool anInstallerFailed = false;
  if (ICheckFix* install = GetCheckFix("install"); install && !record.installer.empty()) {
    for (ConfigEntry& entry : record.installer) {
      if (install->CheckEntry(entry) != kPass) continue;
      SetProgressHook(entry, progress);
      // A failed installer does not keep the others from running.
      if (install->FixEntry(entry) != kPass) anInstallerFailed = true;
    }
  }
  // After a failed installer (not downloaded, not started, or ended with a failure) the detect entries are
  // not repaired: repairing a registry or COM entry would write the record that says the software is
  // installed, and a file of the software would sit beside an installation that did not happen. The item
  // stays not installed, and the program's own update does not restart as updated.
  if (anInstallerFailed) return kFail;
  for (ConfigEntry& entry : record.detect) {
    const std::string& type = entry.Attribute("dtype");
    ICheckFix* item = GetCheckFix(type);
    if (item == nullptr || Passes(*item, entry)) continue;
    if (type == "file") SetProgressHook(entry, progress);
    if (int32_t r = item->FixBegin(); r != kPass) return r;
    if (entry.result != kPass) {
      entry.result = item->FixEntry(entry);
      if (entry.result != kPass) return entry.result;
    }
    if (int32_t r = item->FixEnd(); r != kPass) return r;
  }
  return kPass;
}

int32_t InstallItem(ConfigItem& item) {
  UseInstallProgress();
  if (Platform::Is64BitWindows()) return RunInstallation(item, ProgressCallbackId::Install);
  // 32-bit Windows: only the installers run, without those for 64-bit Windows.
  ConfigItem installersOnly;
  installersOnly.attributes = item.attributes;
  for (const ConfigEntry& entry : item.installer)
    if (entry.Attribute("bit") != "64") installersOnly.installer.push_back(entry);
  return RunInstallation(installersOnly, ProgressCallbackId::Install);
}

void ReenableItem(ConfigItem& item) {
  const JournalRecord journal(RowOf(item));
  UseInstallProgress();
  ConfigGroup controls;
  controls.type = "clsid";
  for (const ConfigEntry& entry : item.detect)
    if (entry.Attribute("dtype") == "clsid") controls.entries.push_back(entry);
  CheckGroup(controls, false);
  for (const ConfigEntry& entry : controls.entries) {
    if (entry.result == kDisabled) {
      FixGroup(controls);  // removes the browser's "disabled" mark of those controls
      break;
    }
  }
  if (DetectItem(item) == kDisabled) RunInstallation(item, ProgressCallbackId::Install);
}

}  // namespace Kestrilon::Assistant
