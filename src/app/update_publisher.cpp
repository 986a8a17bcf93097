/*
 * Decides whether a downloaded file may run as the program's update by comparing its code
 * signature with the running program's own, and enforces that through a download check the guard
 * holds. UpdatePublisherRefusal answers a reason text, empty meaning allowed. The guard reads the
 * running signature once, when it is constructed, and its callback logs and shows any refusal
 * before answering false.
 */
#include "app/update_publisher.h"

#include "app/commands.h"
#include "app/self_update.h"
#include "host/host.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"

namespace Kestrilon::App {

std::u16string UpdatePublisherRefusal(const Platform::CodeSignature& running, const std::filesystem::path& file,
                                      std::u16string_view command) {
  using Platform::SignatureState;
  // The guard skips only Unsigned, so a running program whose signature is Altered or Invalid
  // still installs the check, and every file is then refused here.
  if (running.state != SignatureState::Valid) return u"本程序自身的数字签名无效，无法确认更新的发布者。";
  if (!Assistant::CommandStartsTheFile(command)) return u"更新的安装命令不是直接运行下载的程序。";
  const Platform::CodeSignature update = Platform::ReadCodeSignature(file);
  switch (update.state) {
    case SignatureState::Unsigned: return u"下载的更新没有数字签名。";
    case SignatureState::Altered: return u"下载的更新在签名之后被改动过，其数字签名不再成立。";
    case SignatureState::Invalid: return u"下载的更新的数字签名无效。";
    case SignatureState::Valid: break;
  }
  if (Platform::SamePublisher(running, update)) return {};
  return u"下载的更新由另一发布者签名（" + update.signerName + u"），不是本程序的发布者（" + running.signerName + u"）。";
}

UpdatePublisherGuard::UpdatePublisherGuard() : running_(Platform::ReadCodeSignature(Platform::ModuleFileName())) {
  if (running_.state == Platform::SignatureState::Unsigned) return;  // a developer's build
  check_.emplace([this](std::u16string_view file, std::u16string_view command) {
    const std::filesystem::path path = Platform::ToHostPath(file);
    const std::u16string refusal = UpdatePublisherRefusal(running_, path, command);
    // Allowed: nothing is logged or shown.
    if (refusal.empty()) return true;
    WriteLogLine(("self-update refused, nothing of it runs: " + Platform::ToUtf8(path.filename().u16string()) +
                  ": " + Platform::ToUtf8(refusal))
                     .c_str());
    UI::ShowMessage(u"更新未被执行：" + refusal, IDS_CANNOT_UPDATE, UI::IDS_APP_TITLE, UI::kIconError);
    return false;
  });
}

}  // namespace Kestrilon::App
