// check_update and the update's progress.
//
// The page asks for it without waiting (its progress bar moves while the run downloads); the run goes
// through the one worker, so the rows' checks and repairs wait behind it. After a successful run the
// record is asked again: the program restarts only when the update took, so an entry that can never
// pass (an unknown dtype, a file whose new copy still differs) cannot restart it at every start.
#include "app/self_update.h"

#include <atomic>
#include <cstdlib>

#include "app/assistant_app.h"
#include "app/commands.h"
#include "app/update_publisher.h"
#include "config/config.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"

namespace Kestrilon::App {
namespace {

std::atomic<int32_t> g_lastUpdatePercent{0};

bool IsInteractive(const UI::ScriptValue& value) {
  int32_t number = 0;
  switch (value.Kind()) {
    case UI::VT_BOOL: number = value.BoolValue(); break;
    case UI::VT_I4:
    case UI::VT_INT:
    case UI::VT_UI4: number = value.AsI4(); break;
    default: break;
  }
  return (number & 0xFFFF) != 0;
}

}  // namespace

bool UpdateAvailable(bool* mandatory) {
  Config::ConfigItem& record = Config::TheConfiguration().GetUpdateRecord();
  const bool available = Assistant::DetectEntries(record, /*stopAtFirstFailure=*/true) != Assistant::kPass;
  if (mandatory) {
    const std::string imperative = Platform::AsciiLower(record.Attribute("imperative"));
    *mandatory = imperative == "true" || imperative == "1";
  }
  return available;
}

void UpdateProgressCallback(const Network::DownloadProgress& progress) {
  const int32_t percent = progress.percent;
  if (std::abs(percent - g_lastUpdatePercent.load()) > 1 || percent == 0) {
    // The report goes to the main thread and the download never waits for the page.
    CAssistantApp::Instance().RunOnMainThread(
        [percent, status = progress.hasProgress] { UI::SetProgress(percent, -1, status); });
    g_lastUpdatePercent = percent;
  }
}

UI::ScriptValue CheckUpdateCommand(UI::IBSDialog* host, const UI::ScriptValue& interactive) {
  bool mandatory = false;
  if (!UpdateAvailable(&mandatory)) {
    if (IsInteractive(interactive)) UI::ShowInfo(IDS_UP_TO_DATE, IDS_NO_UPDATE_NEEDED, UI::IDS_APP_TITLE);
    return {};
  }
  // The run would replace the program's files; where this user cannot, it could only fail half-way (or
  // install the update's installers and then fail). The package manager updates such a copy.
  if (!MayWriteProgramFolder()) {
    if (IsInteractive(interactive)) UI::ShowInfo(IDS_UPDATE_NOT_APPLICABLE, IDS_CANNOT_UPDATE, UI::IDS_APP_TITLE);
    return {};
  }
  if (mandatory) {
    UI::ShowInfo(IDS_UPDATE_MANDATORY, IDS_UPDATE_FOUND, UI::IDS_APP_TITLE);  // goes on whatever the answer
  } else if (UI::AskYesNo(IDS_UPDATE_QUESTION, IDS_UPDATE_FOUND, UI::IDS_APP_TITLE, IDS_UPDATE_NOW,
                          IDS_UPDATE_LATER, host ? host->GetWindowHandle() : 0) != UI::IDYES) {
    return {};
  }

  Assistant::SetCurrentInstallIndex(-1);  // progress reports address the update, not a row
  Assistant::RegisterProgressCallback(Assistant::ProgressCallbackId::Update, UpdateProgressCallback);
  const UpdatePublisherGuard publisher;  // a signed program runs only its own publisher's update
  Config::ConfigItem& record = Config::TheConfiguration().GetUpdateRecord();
  // The program's files are replaced now or not at all: a new file left for Windows' next start would
  // wait in the program folder while the old program ran on as if updated.
  for (Config::ConfigEntry& entry : record.detect) entry.attributes.Set(Assistant::kReplaceNowKey, "1");
  const int32_t result = Assistant::RunInstallation(record, Assistant::ProgressCallbackId::Update);
  // The customer agreed to an update that cannot be applied while the old copy is in use: say so.
  if (result == Assistant::kInUse) UI::ShowInfo(IDS_UPDATE_FILE_IN_USE, IDS_CANNOT_UPDATE, UI::IDS_APP_TITLE);
  // Restart only into an update that took; otherwise the page's progress has shown the failure.
  if (result == Assistant::kPass && !UpdateAvailable(nullptr)) RequestRestart();
  return {};
}

}  // namespace Kestrilon::App
