// What the shell's tests share on both systems: where the built shell is, its arguments, the setting it reads.
#include "shell_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fs/fs.h"
#include "platform/registry/registry.h"

namespace Kestrilon::Testing {

std::filesystem::path BuiltShell() {
#ifdef _WIN32
  // The build folder CTest names is a host path Wine's programs do not see as such; the test binary sits
  // in <build>/tests.
  return Platform::ModuleFileName().parent_path().parent_path() / "bin" / "kestrilon-shell.exe";
#else
  // CTest names the build folder; run by hand, the test binary sits in <build>/tests.
  const char* binary = std::getenv("KESTRILON_BINARY_DIR");
  const std::filesystem::path build =
      binary ? std::filesystem::path(binary) : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  return build / "bin" / "kestrilon-shell";
#endif
}

std::vector<std::string> OnMachine(const std::filesystem::path& image, std::vector<std::string> arguments) {
#ifndef _WIN32
  arguments.insert(arguments.begin(), {"--machine", image.string()});
#else
  static_cast<void>(image);
#endif
  return arguments;
}

std::vector<std::string> SplitLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
#ifdef _WIN32
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows program's text output
#endif
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

void SetConfigUrl(const std::string& url) {
  Platform::RegistryKey settings;
  ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER,
                                          u"Software\\Kestrilon\\kestrilon-assistant\\Settings",
                                          Platform::KEY_ALL_ACCESS, settings),
            0);
  ASSERT_EQ(settings.SetString(u"ConfigUrl", std::u16string(url.begin(), url.end())), 0);
}

}  // namespace Kestrilon::Testing
