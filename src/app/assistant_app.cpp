#include "app/assistant_app.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/commands.h"
#include "config/config.h"
#include "platform/fs/fs.h"
#ifndef _WIN32
#include "platform/machine/machine_image.h"
#endif
#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "usbkey/usbkey.h"
#include "util/digest.h"
#include "util/file_helpers.h"

namespace Kestrilon::App {
namespace {

using Platform::HRESULT;

// The single-instance lock, released by the kernel when the process dies.
Platform::NamedMutex& SingleInstance() {
  static Platform::NamedMutex mutex;
  return mutex;
}

std::u16string ProgramPath() { return Platform::ToUtf16(Platform::ModuleFileName().string()); }

// The window's title as the desktop shows it (task switchers, screen readers). On Linux it says what the
// program checks: the machine image that stands for a customer's Windows PC, not this computer.
std::u16string WindowTitle() {
  std::u16string title = UI::LoadStringResource(UI::IDS_APP_TITLE);
#ifndef _WIN32
  title += u" — 机器映像 " + Platform::ToUtf16(Platform::MachineImage::Current().Root().string());
#endif
  return title;
}

}  // namespace

CAssistantApp& CAssistantApp::Instance() {
  static CAssistantApp app;
  return app;
}

std::u16string CAssistantApp::CompanionCommandLine(const std::u16string& programPath) {
  std::u16string line = programPath;
  const size_t slash = line.find_last_of(u"/\\");
  const size_t insertAt = slash == std::u16string::npos ? 0 : slash + 1;
  line.insert(insertAt, std::u16string(kCompanionFileName) + u"\" ");
  line.insert(0, u"\"");
  line += u" " + Platform::ToUtf16(std::to_string(kCompanionTextId) + " " + std::to_string(UI::IDS_APP_TITLE) + " " +
                                   std::to_string(kIconId) + " 0");
  return line;
}

int CAssistantApp::InitInstance(IWindowHost& host) {
  host_ = &host;
  // Common controls, control hosting and the shell manager have no counterpart here; the settings key
  // is named by the settings store itself.

  // The folder of the program file, without a trailing separator.
  const std::filesystem::path program = Platform::ModuleFileName();
  const std::u8string folder = program.parent_path().u8string();
  Platform::SetProcessEnvironmentVariable("AppPath", std::string(folder.begin(), folder.end()));

  // A second copy ends here, silently, and leaves the running one alone.
  if (SingleInstance().Create(kSingleInstanceName) != Platform::ERROR_SUCCESS) return 0;
  // File replacements that had to wait for the program's next start (its own files after an update).
  Util::ApplyPendingFileRenames();
  Util::RemoveStaleDownloads();  // what a transfer killed with the last run left behind
  if (Platform::Failed(Util::RegisterCryptoAlgorithms())) {
    SingleInstance().Close();
    return 1;
  }

  SetLifetimeHooks({[this] { QuitApplication(); },
                    [this] {
                      RestartApplication();
                      SetRestartPending();
                    }});
  UsbKey::InstallUsbDeviceWatcher();
  InstallRootCertificateQuestion();

  UI::IBSDialog* dialog = host.CreateDialog(WindowTitle(), kIconId, kPageResourceId);
  if (dialog) {
    UI::SetApplicationDialog(dialog);
    host.ShowWindow(dialog->GetWindowHandle(), UI::SW_SHOW);
    RunMessageLoop();
    UI::SetApplicationDialog(nullptr);
    host.DestroyDialog(dialog);
  }
  SetLifetimeHooks({});

  // With no bank configured the program could do nothing, and leaves nothing behind: no companion and
  // no autostart entry that would start it again.
  const bool bankConfigured = !Config::ConfigurationAddress(GetProfileString(kSettingsSection, u"ConfigUrl", u"")).empty();
  const bool companion = GetProfileInt(kSettingsSection, u"CloseToTray", 0) == 0;
  if (companion && !restartPending_ && bankConfigured) {
    Util::LaunchProcess(CompanionCommandLine(ProgramPath()), false, false);  // a failure is ignored
  }
  // An installed program keeps its companion across sign-ins as CloseToTray asks; a copy in a build
  // folder leaves the user's session alone, and so does a start with no bank configured.
  if (IsInstalledCopy() && bankConfigured) {
    const std::u8string name = program.filename().u8string();
    UpdateCompanionAutostart(companion, program.parent_path() / kCompanionFileName,
                             {std::string(name.begin(), name.end()), std::to_string(kCompanionTextId),
                              std::to_string(UI::IDS_APP_TITLE), std::to_string(kIconId), "0"});
  }
  Util::ReleaseCryptoAlgorithms();
  SingleInstance().Close();
  host_ = nullptr;
  return 0;
}

void CAssistantApp::RunMessageLoop() {
  if (IWindowHost* host = host_) host->RunMessageLoop(running_);
}

void CAssistantApp::QuitApplication() {
  IWindowHost* host = host_;
  if (!host) return;
  if (!host->OnMainThread()) {
    // The loop runs on the main thread: a quit asked elsewhere (get_config on the worker) is carried there.
    host->PostToMainThread([this] { QuitApplication(); });
    return;
  }
  SingleInstance().Close();
  host->PostQuitMessage();
  running_ = false;
}

void CAssistantApp::RestartApplication() {
  IWindowHost* host = host_;
  if (!host) return;
  if (!host->OnMainThread()) {
    host->PostToMainThread([this] { RestartApplication(); });
    return;
  }
  // The lock goes first, so that the new copy passes the single-instance check.
  SingleInstance().Close();
  Util::LaunchProcess(u"\"" + ProgramPath() + u"\"", false, false);
  host->PostQuitMessage();
  running_ = false;
}

void CAssistantApp::RunOnMainThread(std::function<void()> task) {
  IWindowHost* host = host_;
  if (!host || host->OnMainThread()) {
    task();
    return;
  }
  host->PostToMainThread(std::move(task));
}

void CAssistantApp::ShowWindow(UI::WindowHandle window, int32_t showCommand) {
  // Without a window host (kestrilon-shell) there is no window to show.
  if (IWindowHost* host = host_; host && window) host->ShowWindow(window, showCommand);
}

void MiniSizeCommand(UI::IBSDialog* host) {
  if (host) CAssistantApp::Instance().ShowWindow(host->GetWindowHandle(), UI::SW_MINIMIZE);
}

}  // namespace Kestrilon::App
