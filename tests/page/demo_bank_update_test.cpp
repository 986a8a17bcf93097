// The program updating itself on the demo bank, in the real window: the question at start-up, "立即更新"
// clicked on the desktop, the progress on the page while the newer copy downloads, and the restart into
// that copy, which finds itself current and asks nothing. The click goes through xdotool: the question
// is a GTK dialog of the program, out of WebDriver's reach.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "page/demo_bank.h"
#include "page/webdriver_session.h"
#include "support/temp_dir.h"

namespace Kestrilon::Testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The visible windows titled like the program, with their places on the screen.
std::vector<Geometry> ProgramWindows() {
  std::vector<Geometry> windows;
  std::istringstream ids(Output("xdotool search --onlyvisible --name 'Kestrilon'"));
  for (std::string id; ids >> id;) {
    Geometry g;
    const std::string shell = Output("xdotool getwindowgeometry --shell " + id);
    std::smatch m;
    const auto number = [&](const char* key) {
      return std::regex_search(shell, m, std::regex(std::string(key) + "=(-?[0-9]+)")) ? std::stoi(m[1]) : 0;
    };
    g.x = number("X"), g.y = number("Y"), g.width = number("WIDTH"), g.height = number("HEIGHT");
    windows.push_back(g);
  }
  return windows;
}

// The pids that wrote `line` into the log, in order.
std::vector<std::string> PidsWriting(const fs::path& log, const std::string& line) {
  std::vector<std::string> pids;
  std::ifstream in(log);
  for (std::string text; std::getline(in, text);) {
    if (text.find(line) == std::string::npos || text.size() < 3 || text[0] != '(') continue;
    pids.push_back(text.substr(1, text.find(')') - 1));
  }
  return pids;
}

TEST(PageOnTheDemoBank, UpdateAsksShowsItsProgressAndRestartsIntoTheNewCopy) {
  const std::string build = std::getenv("KESTRILON_BINARY_DIR");
  const std::string source = std::getenv("KESTRILON_SOURCE_DIR");
  const std::string bin = build + "/bin";
  const std::string tool = bin + "/kestrilon-machine";
  if (::access(tool.c_str(), X_OK) != 0 || ::access((bin + "/kestrilon-assistant").c_str(), X_OK) != 0)
    GTEST_SKIP() << "program not built";
  if (Output("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed (scripts/debian-packages.txt)";
  TempDir dir;
  ::setenv("KESTRILON_MACHINE", (dir.Path() / "machine").c_str(), 1);
  auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
  ASSERT_EQ(run("'" + tool + "' init"), 0);

  // The program runs from a copy of its folder, which the image's program folder links to, as ./run --update does.
  const fs::path install = dir.Path() / "install";
  fs::create_directories(install);
  for (const char* file : {"kestrilon-assistant", "SysTray"}) fs::copy_file(fs::path(bin) / file, install / file);
  const std::string program = (install / "kestrilon-assistant").string();
  for (const char* folder : {"C:\\Program Files (x86)\\Kestrilon\\Assistant", "C:\\Program Files\\Kestrilon\\Assistant"}) {
    std::string link = Output("'" + tool + "' path '" + folder + "'");
    while (!link.empty() && link.back() == '\n') link.pop_back();
    std::error_code error;
    if (link.empty() || !fs::is_symlink(link, error)) continue;
    fs::remove(link);
    fs::create_directory_symlink(install, link);
    break;
  }
  const std::string oldVersion = Output("'" + tool + "' version '" + program + "'");
  ChildProcess bank;
  ASSERT_NO_FATAL_FAILURE(ServeDemoBank(source, tool, dir.Path(), {"--update-program", program, "--trickle-ms", "300"}, bank));
  // No tray companion when the restarted copy is ended below.
  ASSERT_EQ(run("'" + tool + "' reg add 'HKCU\\Software\\Kestrilon\\kestrilon-assistant\\Settings' /v CloseToTray /t REG_DWORD /d 1 /f"), 0);

  const fs::path log = install / "Log.log";
  {
    std::set<std::string> texts, widths;
    VirtualDisplay display;
    WebDriverSession page(program, {});
    ASSERT_TRUE(page.Started()) << page.StartError();
    // The question: a second, smaller window of the program. Its first choice, "立即更新", is the left
    // one of the two buttons along its bottom edge.
    std::vector<Geometry> windows;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((windows = ProgramWindows()).size() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(200ms);
    ASSERT_EQ(windows.size(), 2u) << "no question appeared";
    const Geometry question = windows[0].width * windows[0].height < windows[1].width * windows[1].height ? windows[0] : windows[1];
    run("xdotool mousemove " + std::to_string(question.x + question.width / 4) + " " +
        std::to_string(question.y + question.height - 12) + " click 1");
    // The page shows the update's progress while the newer copy arrives, until the program restarts.
    page.WaitUntil([&] {
      texts.insert(page.Text("check_text"));
      widths.insert(page.Css("progressbar", "width"));
      return PidsWriting(log, "send check_update false").size() >= 2;
    }, 60s);
    EXPECT_TRUE(texts.count("正在更新Kestrilon网银助手...")) << ::testing::PrintToString(texts);
    EXPECT_GT(widths.size(), 2u) << ::testing::PrintToString(widths);

    // The new copy took the program's place, started on this display, and found itself current: it
    // finishes its own check without a question.
    const std::vector<std::string> started = PidsWriting(log, "send check_update false");
    ASSERT_EQ(started.size(), 2u) << "the program did not restart";
    EXPECT_NE(Output("'" + tool + "' version '" + program + "'"), oldVersion);
    bool answered = false;
    for (int i = 0; i < 150 && !answered; ++i) {
      for (const std::string& pid : PidsWriting(log, "answer check_update false")) answered = answered || pid == started[1];
      if (!answered) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(answered) << "the restarted copy did not finish its own update check";
    ::kill(std::stoi(started[1]), SIGTERM);
  }
}

}  // namespace
}  // namespace Kestrilon::Testing
