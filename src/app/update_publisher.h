#pragma once
// The publisher rule of the program's own update. The update runs what it downloads with the program's
// rights (an administrator's on Windows), and the digest that guards a download comes from the
// configuration document, which may travel over plain HTTP. So while the running program is signed, every
// file the update downloads must be validly signed by the same publisher (the signer certificate's
// subject and the chain's root) before it is run or put in place; anything else is refused, and the log
// and a message in the window say why. An unsigned program (a developer's build) keeps no such rule.
#include <filesystem>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "platform/codesign/codesign.h"

namespace Kestrilon::App {

// Why `file` may not run as the update of a program signed as `running`; empty when it may. `command`: the
// installer's command that would start it (empty: the file itself is opened or put in place), which must
// start the file itself, so that what runs is what the signature covers.
std::u16string UpdatePublisherRefusal(const Platform::CodeSignature& running, const std::filesystem::path& file,
                                      std::u16string_view command = {});

// Puts the rule in force over the installation run of an update for the object's life, when the running
// program is signed. A refusal is written to the log and shown (main instruction "无法应用更新") at once.
class UpdatePublisherGuard {
 public:
  UpdatePublisherGuard();
  UpdatePublisherGuard(const UpdatePublisherGuard&) = delete;
  UpdatePublisherGuard& operator=(const UpdatePublisherGuard&) = delete;

 private:
  Platform::CodeSignature running_;
  std::optional<Assistant::ScopedDownloadCheck> check_;
};

}  // namespace Kestrilon::App
