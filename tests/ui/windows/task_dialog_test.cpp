// The message functions' task dialogs, answered by a thread that finds the dialog by its caption and
// presses its buttons the way a user's click does (TDM_CLICK_BUTTON), or closes it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ui/window.h"
#include "ui/task_dialog_win.h"

#include "platform/win32_api.h"

#include <commctrl.h>

namespace Kestrilon::UI {
namespace {

// Waits for the dialog captioned `caption` and acts on it with `answer`.
class Answerer {
 public:
  Answerer(std::u16string caption, std::function<void(HWND)> answer)
      : thread_([this, caption = std::move(caption), answer = std::move(answer)] {
          for (int tries = 0; tries < 500; ++tries) {
            HWND dialog = ::FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(caption.c_str()));
            if (dialog) {
              found_ = true;
              answer(dialog);
              return;
            }
            ::Sleep(20);
          }
        }) {}
  // Presses the task dialog's button `button` the way a user's click does, or closes it (0).
  Answerer(std::u16string caption, int button)
      : Answerer(std::move(caption), [button](HWND dialog) {
          if (button) {
            ::SendMessageW(dialog, TDM_CLICK_BUTTON, button, 0);
          } else {
            ::PostMessageW(dialog, WM_CLOSE, 0, 0);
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

std::u16string ItemText(HWND dialog, int id) {
  wchar_t text[256] = {};
  ::GetDlgItemTextW(dialog, id, text, static_cast<int>(std::size(text)));
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// Reads a message box's buttons (`ids`) once they carry `expected` (or after a while, as they are then),
// and its text, then presses the button `press` as a click does.
struct MessageBoxSeen {
  std::vector<std::u16string> buttons;
  std::u16string text;
};
std::function<void(HWND)> ReadAndPress(std::vector<int> ids, std::vector<std::u16string> expected, int press,
                                       MessageBoxSeen& seen) {
  return [ids = std::move(ids), expected = std::move(expected), press, &seen](HWND box) {
    for (int tries = 0; tries < 100; ++tries) {
      seen.buttons.clear();
      for (int id : ids) seen.buttons.push_back(ItemText(box, id));
      if (seen.buttons == expected) break;
      ::Sleep(20);
    }
    seen.text = ItemText(box, 0xFFFF);  // the static text of a message box
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, press)));
  };
}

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

// Windows XP has no task dialogs: the same messages and questions are message boxes there, whose buttons
// carry the texts the task dialogs' do.
TEST(TaskDialogs, MessageBoxesTakeTheirPlaceWithTheSameButtonsAndAnswers) {
  TaskDialogPresenter presenter(/*messageBoxes=*/true);
  for (int press : {IDYES, IDNO}) {
    const std::u16string caption = press == IDYES ? u"kestrilon box yes" : u"kestrilon box no";
    MessageBoxSeen seen;
    Answerer answerer(caption, ReadAndPress({IDYES, IDNO}, {u"是", u"否"}, press, seen));
    EXPECT_EQ(presenter.Ask(Question(caption)), press);
    ASSERT_TRUE(answerer.Found()) << "the box was shown";
    EXPECT_EQ(seen.buttons, (std::vector<std::u16string>{u"是", u"否"}));
    EXPECT_EQ(seen.text, u"安装根证书\n\n是否安装 CFCA 根证书?");
  }

  MessageRequest message;
  message.caption = u"kestrilon box message";
  message.content = u"配置文件下载失败";
  message.iconKind = kIconShield;
  MessageBoxSeen seen;
  Answerer answerer(message.caption, ReadAndPress({IDOK}, {u"确定"}, IDOK, seen));
  EXPECT_EQ(presenter.Show(message), IDOK);
  ASSERT_TRUE(answerer.Found());
  EXPECT_EQ(seen.buttons, (std::vector<std::u16string>{u"确定"}));
  EXPECT_EQ(seen.text, u"配置文件下载失败");
}

}  // namespace
}  // namespace Kestrilon::UI
