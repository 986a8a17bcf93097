// The GTK presenter of the message functions, in this process under Xvfb; and the real tray companion.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "app/assistant_app.h"
#include "platform/certstore/certstore.h"
#include "platform/text/text.h"
#include "support/http_test_server.h"
#include "support/temp_machine.h"
#include "ui/window.h"
#include "ui/window/desktop.h"

namespace Kestrilon::Testing {
namespace {

class Display : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(xvfb_.Start());
    int argc = 1;
    char name[] = "presenter_test";
    char* args[] = {name, nullptr};
    char** argv = args;
    std::string error;
    ASSERT_TRUE(UI::InitializeWindowSystem(argc, argv, error)) << error;
  }
  void TearDown() override { xvfb_.Stop(); }

 private:
  Xvfb xvfb_;
};
const auto* const g_display = ::testing::AddGlobalTestEnvironment(new Display);

// The message dialog on screen, or null.
GtkMessageDialog* ShownDialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_MESSAGE_DIALOG(w->data);
  }
  g_list_free(windows);
  return found;
}

std::string PropertyText(GtkMessageDialog* dialog, const char* property) {
  gchar* text = nullptr;
  g_object_get(dialog, property, &text, nullptr);
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

// Runs the main loop until `answer` is ready, answering the dialog once it shows with `respond`. The
// dialog runs a loop of its own, so the answer comes from a timer that its loop also serves.
template <typename T, typename Respond>
T PumpUntil(std::future<T>& answer, Respond respond) {
  struct State {
    Respond respond;
    bool responded = false;
  } state{respond};
  guint timer = g_timeout_add(
      10,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        if (GtkMessageDialog* dialog = ShownDialog(); dialog && !s->responded) {
          s->responded = true;
          s->respond(dialog);
        }
        return G_SOURCE_CONTINUE;
      },
      &state);
  while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  g_source_remove(timer);
  return answer.get();
}

TEST(GtkPresenter, MessageFromTheWorkerIsShownByTheMainLoopWhileTheWorkerWaits) {
  std::string primary, secondary, title;
  GtkMessageType type{};
  auto answer = std::async(std::launch::async, [] {
    return UI::ShowMessage(std::u16string(u"内容"), std::u16string(u"错误"), std::u16string(u"标题"), UI::kIconError);
  });
  int32_t pressed = PumpUntil(answer, [&](GtkMessageDialog* dialog) {
    primary = PropertyText(dialog, "text");
    secondary = PropertyText(dialog, "secondary-text");
    title = gtk_window_get_title(GTK_WINDOW(dialog));
    g_object_get(dialog, "message-type", &type, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    gtk_dialog_response(GTK_DIALOG(dialog), UI::IDOK);
  });
  EXPECT_EQ(pressed, UI::IDOK);
  EXPECT_EQ(primary, "错误");  // the main instruction is the primary text
  EXPECT_EQ(secondary, "内容");
  EXPECT_EQ(title, "标题");
  EXPECT_EQ(type, GTK_MESSAGE_ERROR);
}

std::string ButtonText(GtkMessageDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  return button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

// The dialog's rectangle once it is on screen (no window manager: GTK places it itself).
GdkRectangle PlacedRectangle(GtkWindow* window) {
  GdkRectangle rect{};
  for (int i = 0; i < 200 && rect.width == 0; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
      gtk_window_get_position(window, &rect.x, &rect.y);
      gtk_window_get_size(window, &rect.width, &rect.height);
    }
  }
  return rect;
}

TEST(GtkPresenter, ButtonsSpeakTheProgramsLanguageAndTheBoxIsCentred) {
  // Without an owner (asked on a worker): the middle of the 1280 x 1024 screen.
  std::string ok;
  GdkRectangle placed{};
  auto answer = std::async(std::launch::async, [] {
    return UI::ShowMessage(std::u16string(u"内容"), std::u16string(u""), std::u16string(u"标题"), UI::kIconInformation);
  });
  PumpUntil(answer, [&](GtkMessageDialog* dialog) {
    ok = ButtonText(dialog, UI::IDOK);
    placed = PlacedRectangle(GTK_WINDOW(dialog));
    gtk_dialog_response(GTK_DIALOG(dialog), UI::IDOK);
  });
  EXPECT_EQ(ok, "确定");
  EXPECT_NEAR(placed.x + placed.width / 2, 640, 2);
  EXPECT_NEAR(placed.y + placed.height / 2, 512, 2);

  // With an owner: over the owner's middle.
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(owner), 600, 400);
  gtk_window_move(GTK_WINDOW(owner), 40, 60);
  gtk_widget_show(owner);
  PlacedRectangle(GTK_WINDOW(owner));
  const auto handle = reinterpret_cast<UI::WindowHandle>(owner);
  auto owned = std::async(std::launch::async, [handle] {
    return UI::ShowMessage(std::u16string(u"内容"), std::u16string(u""), std::u16string(u"标题"), UI::kIconWarning, handle);
  });
  PumpUntil(owned, [&](GtkMessageDialog* dialog) {
    placed = PlacedRectangle(GTK_WINDOW(dialog));
    gtk_dialog_response(GTK_DIALOG(dialog), UI::IDOK);
  });
  EXPECT_NEAR(placed.x + placed.width / 2, 40 + 300, 2);
  EXPECT_NEAR(placed.y + placed.height / 2, 60 + 200, 2);
  gtk_widget_destroy(owner);
}

TEST(GtkPresenter, QuestionAnswersTheChoiceAndClosingIsTheSecond) {
  struct Case {
    int response;
    int32_t expected;
  };
  for (const Case& c : {Case{UI::IDYES, UI::IDYES}, Case{UI::IDNO, UI::IDNO}, Case{GTK_RESPONSE_DELETE_EVENT, UI::IDNO}}) {
    auto answer = std::async(std::launch::async, [] { return UI::AskYesNo(104, 105, 102, 106, 107); });
    std::string first, second;
    int32_t chosen = PumpUntil(answer, [&](GtkMessageDialog* dialog) {
      first = ButtonText(dialog, UI::IDYES);
      second = ButtonText(dialog, UI::IDNO);
      gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    });
    // The question's own choices (string resources 106 and 107) are the buttons.
    EXPECT_EQ(first, Platform::ToUtf8(UI::LoadStringResource(106)));
    EXPECT_EQ(second, Platform::ToUtf8(UI::LoadStringResource(107)));
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(chosen, c.expected) << c.response;
    while (ShownDialog()) g_main_context_iteration(nullptr, FALSE);
  }
}

// The question before a new root certificate is trusted, as the program installs it: a dialog naming the
// certificate, asked from the worker while the main loop shows it; the first choice installs the root.
TEST(GtkPresenter, RootCertificateQuestionIsADialogAndItsAnswerDecides) {
  TempMachine machine;
  TestCertificateAuthority authority("Kestrilon Question Root");
  const Platform::DerCertificate root = authority.CertificateDer();
  App::InstallRootCertificateQuestion();
  for (int response : {UI::IDNO, UI::IDYES}) {
    std::string primary, secondary;
    auto added = std::async(std::launch::async, [&] { return Platform::AddEncodedCertificate(u"ROOT", root); });
    const Platform::HRESULT hr = PumpUntil(added, [&](GtkMessageDialog* dialog) {
      primary = PropertyText(dialog, "text");
      secondary = PropertyText(dialog, "secondary-text");
      gtk_dialog_response(GTK_DIALOG(dialog), response);
    });
    while (ShownDialog()) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(primary, "是否安装此根证书？");
    EXPECT_NE(secondary.find("Kestrilon Question Root"), std::string::npos) << secondary;
    EXPECT_NE(secondary.find(Platform::ToUtf8(Platform::CertificateThumbprint(root))), std::string::npos);
    EXPECT_EQ(hr, response == UI::IDYES ? Platform::S_OK : Platform::E_ABORT);
    EXPECT_EQ(Platform::EnumerateStoreCertificates(Platform::CertStoreLocation::CurrentUser, u"ROOT").size(),
              response == UI::IDYES ? 1u : 0u);
  }
  Platform::SetRootStoreConfirmation(nullptr);
}

// The real companion on a desktop with an XEmbed tray (trayer): it stays, in the tray, with the program's
// icon; the screenshot is kept beside the test's output for a person to look at.
TEST(Companion, StaysInATrayAndRefusesOtherArguments) {
  const std::string companion = std::string(std::getenv("KESTRILON_BINARY_DIR")) + "/bin/SysTray";
  ChildProcess wrong;
  ASSERT_TRUE(wrong.Start({companion, "only-one"}));
  auto status = wrong.Wait(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);

  ChildProcess trayHost;
  ASSERT_TRUE(trayHost.Start({"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "48",
                              "--heighttype", "pixel", "--height", "48", "--transparent", "false", "--tint", "0xffffff"}));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ChildProcess tray;
  ASSERT_TRUE(tray.Start({companion, "kestrilon-assistant", "103", "102", "199", "0"}));
  EXPECT_FALSE(tray.Wait(std::chrono::seconds(5)).has_value()) << "the companion ended although a tray shows it";
  const std::string shot = std::string(std::getenv("KESTRILON_BINARY_DIR")) + "/tests/companion-tray.png";
  std::system(("import -window root -crop 48x48+0+0 '" + shot + "' 2>/dev/null").c_str());
  tray.Stop();
  trayHost.Stop();
}

// Without a tray the icon could never be seen: the companion ends and says why.
TEST(Companion, EndsWithAReasonWhereNoTrayShowsTheIcon) {
  const std::string companion = std::string(std::getenv("KESTRILON_BINARY_DIR")) + "/bin/SysTray";
  TempDir dir;
  const std::string errors = (dir.Path() / "stderr.txt").string();
  ChildProcess tray;
  ASSERT_TRUE(tray.Start({companion, "kestrilon-assistant", "103", "102", "199", "0"}, -1, errors));
  auto status = tray.Wait(std::chrono::seconds(15));
  ASSERT_TRUE(status.has_value()) << "the companion stays running with no tray to show it";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
  EXPECT_NE(ReadFileText(errors).find("no tray"), std::string::npos) << ReadFileText(errors);
}

}  // namespace
}  // namespace Kestrilon::Testing
