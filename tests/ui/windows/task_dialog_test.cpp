// The message functions' task dialogs, answered by a thread that finds the dialog by its caption and
// presses its buttons the way a user's click does (TDM_CLICK_BUTTON), or closes it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ui/window.h"
#include "ui/task_dialog_win.h"

#include "platform/win32_api.h"

#include <commctrl.h>

namespace Kestrilon::UI {
namespace {

// Waits for the dialog captioned `caption` and answers it: a button id, or 0 to close it.
class Answerer {
 public:
  Answerer(std::u16string caption, int button)
      : thread_([this, caption = std::move(caption), button] {
          for (int tries = 0; tries < 500; ++tries) {
            HWND dialog = ::FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(caption.c_str()));
            if (dialog) {
              found_ = true;
              if (button) {
                ::SendMessageW(dialog, TDM_CLICK_BUTTON, button, 0);
              } else {
                ::PostMessageW(dialog, WM_CLOSE, 0, 0);
              }
              return;
            }
            ::Sleep(20);
          }
        }) {}
  ~Answerer() {
    if (thread_.joinable()) thread_.join();
  }
  bool Found() {
    thread_.join();
    thread_ = std::thread();
    return found_;
  }

 private:
  std::atomic<bool> found_{false};
  std::thread thread_;
};

QuestionRequest Question(const std::u16string& caption) {
  QuestionRequest request;
  request.caption = caption;
  request.mainInstruction = u"安装根证书";
  request.content = u"是否安装 CFCA 根证书?";
  request.firstChoice = u"是";
  request.secondChoice = u"否";
  return request;
}

TEST(TaskDialogs, AQuestionAnswersTheChoicePressedAndClosingCountsAsTheSecond) {
  TaskDialogPresenter presenter;
  struct Case {
    const char16_t* caption;
    int press;  // 0: close the dialog
    int32_t answer;
  };
  const Case cases[] = {{u"kestrilon question yes", IDYES, IDYES},
                        {u"kestrilon question no", IDNO, IDNO},
                        {u"kestrilon question closed", 0, IDNO}};
  for (const Case& c : cases) {
    Answerer answerer(c.caption, c.press);
    EXPECT_EQ(presenter.Ask(Question(c.caption)), c.answer);
    EXPECT_TRUE(answerer.Found()) << "the dialog was shown";
  }
}

TEST(TaskDialogs, AMessageHasOneButtonWhateverItsIcon) {
  TaskDialogPresenter presenter;
  for (int32_t icon : {0, kIconInformation, kIconWarning, kIconQuestion, kIconShield, kIconError}) {
    MessageRequest request;
    request.caption = u"kestrilon message " + std::u16string(1, static_cast<char16_t>(u'0' + icon));
    request.mainInstruction = u"错误";
    request.content = u"配置文件下载失败";
    request.iconKind = icon;
    Answerer answerer(request.caption, IDOK);
    EXPECT_EQ(presenter.Show(request), IDOK);
    EXPECT_TRUE(answerer.Found()) << icon;
  }
}

}  // namespace
}  // namespace Kestrilon::UI
