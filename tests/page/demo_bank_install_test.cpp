// The program itself on the demo bank, in the real window: "一键修复" installs the bank's two controls
// for real, with the progress bar moving, and the control's guard service runs afterwards; on a 64-bit
// and on a 32-bit Windows (where only the items' installers run).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "page/demo_bank.h"
#include "page/webdriver_session.h"
#include "support/temp_dir.h"

namespace Kestrilon::Testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PageOnTheDemoBank : public ::testing::TestWithParam<const char*> {};

TEST_P(PageOnTheDemoBank, OneClickRepairInstallsTheControls) {
  const std::string build = std::getenv("KESTRILON_BINARY_DIR");
  const std::string source = std::getenv("KESTRILON_SOURCE_DIR");
  const std::string bin = build + "/bin";
  const std::string tool = bin + "/kestrilon-machine";
  const std::string assistant = bin + "/kestrilon-assistant";
  if (::access(tool.c_str(), X_OK) != 0 || ::access(assistant.c_str(), X_OK) != 0) GTEST_SKIP() << "program not built";
  TempDir dir;
  const std::string machine = (dir.Path() / "machine").string();
  ::setenv("KESTRILON_MACHINE", machine.c_str(), 1);
  // The installers call kestrilon-machine, as ./run lets them.
  ::setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
  auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
  ASSERT_EQ(run("'" + tool + "' init --profile " + GetParam()), 0);
  // The CFCA root already trusted by the machine, so the repair asks no question that would wait for a click.
  ASSERT_EQ(run("'" + tool + "' cert add ROOT '" + source + "/src/resources/cfca/CFCA_Root_CA.cer' --machine-store"), 0);
  // A fresh machine downloads the installers: none may be cached beside the program from an earlier run.
  for (const char* cached : {"safe-input.sh", "antiphishing.sh"}) fs::remove(fs::path(bin) / "Download" / cached);
  // Downloads in parts, so the progress bar has something to show.
  ChildProcess bank;
  ASSERT_NO_FATAL_FAILURE(ServeDemoBank(source, tool, dir.Path(), {"--trickle-ms", "100"}, bank));

  {
    VirtualDisplay display;
    WebDriverSession page(assistant, {});
    ASSERT_TRUE(page.Started()) << page.StartError();
    ASSERT_TRUE(page.WaitForText("check_text", "检测完毕！", 60s)) << page.Text("check_text");
    EXPECT_NE(page.Text("safe_status"), "已安装");
    EXPECT_NE(page.Text("antiphishing_status"), "已安装");

    page.Click("id_do_fix_all");
    std::set<std::string> widths, texts;
    const bool installed = page.WaitUntil(
        [&] {
          widths.insert(page.Css("progressbar", "width"));
          texts.insert(page.Text("check_text"));
          return page.Text("safe_status") == "已安装" && page.Text("antiphishing_status") == "已安装";
        },
        120s);
    EXPECT_TRUE(installed) << page.Text("safe_status") << " / " << page.Text("antiphishing_status") << " / "
                           << page.Text("check_text");
    EXPECT_GT(widths.size(), 1u) << "the progress bar did not move";
    page.WaitUntil([&] {
      texts.insert(page.Text("check_text"));
      return texts.count("网银防钓鱼控件安装成功！") > 0;
    }, 10s);
    EXPECT_TRUE(texts.count("网银密码安全控件安装成功！") || texts.count("网银防钓鱼控件安装成功！"))
        << ::testing::PrintToString(texts);
  }

  // The control's guard service runs, and outlives the program: end it here.
  const std::string state = (dir.Path() / "state").string();
  EXPECT_EQ(std::system(("'" + tool + "' sc query KestrilonDemoGuard > '" + state + "' 2>&1").c_str()), 0);
  std::ifstream in(state);
  const std::string query((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(query.find("STATE              : 4  RUNNING"), std::string::npos) << query;
  run("'" + tool + "' sc stop KestrilonDemoGuard");
}

INSTANTIATE_TEST_SUITE_P(Profiles, PageOnTheDemoBank, ::testing::Values("win10-x64", "win7-x86"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace Kestrilon::Testing
