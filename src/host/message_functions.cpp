// The message functions: texts resolved, icon kinds checked, answers normalised, then the presenter.
#include <atomic>
#include <cstdio>

#include "platform/text/text.h"
#include "host/host.h"

namespace Kestrilon::UI {
namespace {

// A plain atomic pointer, like the application dialog's; it neither takes nor frees ownership.
std::atomic<IMessagePresenter*> g_presenter{nullptr};

// Values outside 1..5 become 0 (no icon): for example, 7 gives 0 and 5 stays 5.
int32_t KnownIconKind(int32_t kind) { return kind >= kIconInformation && kind <= kIconError ? kind : 0; }

}  // namespace

void SetMessagePresenter(IMessagePresenter* presenter) { g_presenter.store(presenter); }
IMessagePresenter* MessagePresenter() { return g_presenter.load(); }

std::u16string ResolveMessageText(const MessageText& text) {
  // An id at or above 65536 gives the empty text without a lookup. For example, 102 loads
  // IDS_APP_TITLE and 70000 gives u"".
  if (const auto* id = std::get_if<uint32_t>(&text)) return *id < 65536 ? LoadStringResource(*id) : u"";
  return std::get<std::u16string>(text);
}

int32_t ShowMessage(const MessageText& content, const MessageText& mainInstruction, const MessageText& caption,
                    int32_t iconKind, WindowHandle owner) {
  MessageRequest request;
  request.content = ResolveMessageText(content);
  request.mainInstruction = ResolveMessageText(mainInstruction);
  request.caption = ResolveMessageText(caption);
  request.iconKind = KnownIconKind(iconKind);
  request.owner = owner;
  if (IMessagePresenter* presenter = MessagePresenter()) return presenter->Show(request);
  // Fallback without a presenter prints "caption: instruction: content". The ": " after the
  // instruction is dropped when it is empty, so the line becomes "caption: content".
  std::fprintf(stderr, "%s: %s%s%s\n", Platform::ToUtf8(request.caption).c_str(),
               Platform::ToUtf8(request.mainInstruction).c_str(), request.mainInstruction.empty() ? "" : ": ",
               Platform::ToUtf8(request.content).c_str());
  // Counted as the only button being pressed.
  return IDOK;
}

int32_t AskYesNo(uint32_t contentId, uint32_t mainInstructionId, uint32_t captionId, uint32_t firstChoiceId,
                 uint32_t secondChoiceId, WindowHandle owner) {
  // Each id is wrapped as the uint32_t alternative, so it is resolved as a resource id, never as
  // text.
  return AskYesNo(MessageText(contentId), MessageText(mainInstructionId), MessageText(captionId),
                  MessageText(firstChoiceId), MessageText(secondChoiceId), owner);
}

int32_t AskYesNo(const MessageText& content, const MessageText& mainInstruction, const MessageText& caption,
                 const MessageText& firstChoice, const MessageText& secondChoice, WindowHandle owner) {
  QuestionRequest request;
  request.content = ResolveMessageText(content);
  request.mainInstruction = ResolveMessageText(mainInstruction);
  request.caption = ResolveMessageText(caption);
  request.firstChoice = ResolveMessageText(firstChoice);
  request.secondChoice = ResolveMessageText(secondChoice);
  request.owner = owner;
  IMessagePresenter* presenter = MessagePresenter();
  // Without a presenter nobody can accept, so the second choice is answered.
  if (!presenter) return IDNO;
  // Anything but the first choice (closing the question included) counts as the second.
  return presenter->Ask(request) == IDYES ? IDYES : IDNO;
}

int32_t ShowInfo(uint32_t contentId, uint32_t mainInstructionId, uint32_t captionId) {
  return ShowMessage(contentId, mainInstructionId, captionId, kIconInformation, 0);
}

void ShowErrorMessage(std::u16string_view content) {
  // The instruction is given as text and the caption as resource id 102.
  ShowMessage(std::u16string(content), std::u16string(u"错误"), IDS_APP_TITLE, kIconError, 0);
}

}  // namespace Kestrilon::UI
