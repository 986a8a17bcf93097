#pragma once
// The demo bank as ./run prepares it for the program: served from loopback while `bank` lives, the
// image's settings pointing at it, and the current release recorded so no update question waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "page/webdriver_session.h"

namespace Kestrilon::Testing {

// `tool` is kestrilon-machine working on $KESTRILON_MACHINE; `serveOptions` go to the bank's server.
inline void ServeDemoBank(const std::string& source, const std::string& tool, const std::filesystem::path& dir,
                          const std::vector<std::string>& serveOptions, ChildProcess& bank) {
  auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
  // The assistant's current release, where the 32-bit program looks for it.
  ASSERT_EQ(run("'" + tool + "' reg add 'HKLM\\SOFTWARE\\Kestrilon\\kestrilon-assistant' /v Release /t REG_SZ /d 1.0 /f /reg:32"), 0);
  const std::string urlFile = (dir / "url").string();
  std::vector<std::string> argv = {"python3", source + "/examples/demo-bank/serve.py", "--url-file", urlFile};
  argv.insert(argv.end(), serveOptions.begin(), serveOptions.end());
  bank = ChildProcess(argv);
  std::string url;
  for (int i = 0; i < 100 && url.empty(); ++i) {
    std::ifstream(urlFile) >> url;
    if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(url.empty()) << "the demo bank did not start";
  const std::string settings = "'HKCU\\Software\\Kestrilon\\kestrilon-assistant\\Settings'";
  ASSERT_EQ(run("'" + tool + "' reg add " + settings + " /v ConfigUrl /t REG_SZ /d '" + url + "' /f"), 0);
  ASSERT_EQ(run("'" + tool + "' reg add " + settings + " /v CloseToTray /t REG_DWORD /d 0 /f"), 0);
}

}  // namespace Kestrilon::Testing
