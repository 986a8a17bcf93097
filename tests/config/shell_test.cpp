// get_config and get_data end to end through kestrilon-shell: the setting ConfigUrl names a loopback
// server; once the server is gone, the cached copy serves (in the image's browser cache on Linux, in the
// user's own on Windows).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace {

using Kestrilon::Testing::HttpTestServer;
using Kestrilon::Testing::ReadFileText;
using Kestrilon::Testing::TempDir;
using Kestrilon::Testing::TempMachine;
using Kestrilon::Testing::WriteFileText;

const char kDocument[] =
    "<checkitems><data name='help'>https://bank.example/帮助</data>"
    "<item name='网银控件' type='1' keyid='0x096E0713' flag='2'/><item name='second'/></checkitems>";

class ShellSession {
 public:
  explicit ShellSession(const TempMachine& machine) : machine_(machine.Root()) {}

  // Runs one session over `lines` and answers its output.
  std::string Run(const std::string& lines) {
    WriteFileText(dir_ / "in.txt", lines);
    const std::string command = CommandLine(dir_ / "in.txt", dir_ / "out.txt");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return LinesOf(ReadFileText(dir_ / "out.txt"));
  }

 private:
#ifdef _WIN32
  // cmd.exe's: the shell beside this test's folder works on this machine. The outer quotes are the ones
  // cmd takes off a line that starts with one.
  std::string CommandLine(const std::filesystem::path& in, const std::filesystem::path& out) const {
    const std::filesystem::path shell = Kestrilon::Platform::ModuleFileName().parent_path().parent_path() / "bin" /
                                        "kestrilon-shell.exe";
    return "\"\"" + shell.string() + "\" < \"" + in.string() + "\" > \"" + out.string() + "\"\"";
  }
  // Its standard output is in the console's text mode there: lines end in CR LF.
  static std::string LinesOf(std::string output) {
    for (size_t at = output.find("\r\n"); at != std::string::npos; at = output.find("\r\n", at)) output.erase(at, 1);
    return output;
  }
#else
  // sh's: the shell of the build works on the test's machine image.
  std::string CommandLine(const std::filesystem::path& in, const std::filesystem::path& out) const {
    const char* binaryDir = std::getenv("KESTRILON_BINARY_DIR");
    const std::filesystem::path shell = std::filesystem::path(binaryDir ? binaryDir : ".") / "bin" / "kestrilon-shell";
    return "'" + shell.string() + "' --machine '" + machine_.string() + "' < '" + in.string() + "' > '" +
           out.string() + "'";
  }
  static std::string LinesOf(std::string output) { return output; }
#endif

  std::filesystem::path machine_;
  TempDir dir_;
};

// The cached copy of a document, removed when the test ends (with its folder, when the loader made it):
// on Windows it is in the user's real browser cache.
class CachedCopy {
 public:
  explicit CachedCopy(const std::string& url)
      : path_(Kestrilon::Platform::ToHostPath(Kestrilon::Config::CachedCopyPath(Kestrilon::Platform::ToUtf16(url)))),
        folderExisted_(std::filesystem::exists(path_.parent_path())) {}
  ~CachedCopy() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    if (!folderExisted_) std::filesystem::remove(path_.parent_path(), ignored);  // only when empty
  }
  bool Exists() const { return std::filesystem::exists(path_); }

 private:
  std::filesystem::path path_;
  bool folderExisted_;
};

TEST(ConfigThroughShell, PublishesItemsAnswersDataAndFallsBackToTheCachedCopy) {
  HttpTestServer server;
  server.Route("/config/assistant.xml", [](const auto&, auto& response) { response.body = kDocument; });
  ASSERT_TRUE(server.Start());
  TempMachine machine;
  ShellSession shell(machine);
  const CachedCopy cached(server.Url("/config/assistant.xml"));

  const std::string expected =
      "{\"page\":\"setItemInfo\",\"args\":[{\"kind\":\"VT_UI4\",\"value\":0},\"name\",\"网银控件\"]}\n"
      "{\"page\":\"setItemInfo\",\"args\":[{\"kind\":\"VT_UI4\",\"value\":0},\"type\",\"1\"]}\n"
      "{\"page\":\"setItemInfo\",\"args\":[{\"kind\":\"VT_UI4\",\"value\":0},\"keyid\",\"0x096E0713\"]}\n"
      "{\"page\":\"setItemInfo\",\"args\":[{\"kind\":\"VT_UI4\",\"value\":0},\"flag\",\"2\"]}\n"
      "{\"page\":\"setItemInfo\",\"args\":[{\"kind\":\"VT_UI4\",\"value\":1},\"name\",\"second\"]}\n"
      "{\"page\":\"setItemInfo\",\"args\":[{\"kind\":\"VT_UI4\",\"value\":1},\"type\",\"\"]}\n"
      "{\"page\":\"setItemInfo\",\"args\":[{\"kind\":\"VT_UI4\",\"value\":1},\"keyid\",\"\"]}\n"
      "{\"page\":\"setItemInfo\",\"args\":[{\"kind\":\"VT_UI4\",\"value\":1},\"flag\",\"\"]}\n"
      "{\"page\":\"isAnyKeyConnect\",\"args\":[]}\n"
      "{\"result\":null,\"kind\":\"VT_EMPTY\"}\n"
      "{\"result\":\"https://bank.example/帮助\",\"kind\":\"VT_BSTR\"}\n"
      "{\"result\":\"\",\"kind\":\"VT_BSTR\"}\n";
  const std::string queries = "[\"get_config\"]\n[\"get_data\",\"help\"]\n[\"get_data\",\"nosuch\"]\n";

  const std::string first = shell.Run("[\"save_settings\",\"ConfigUrl\",\"" + server.Url("/config/assistant.xml") +
                                      "\"]\n" + queries);
  EXPECT_EQ(first, "{\"result\":null,\"kind\":\"VT_EMPTY\"}\n" + expected);
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(cached.Exists());

  server.Stop();
  EXPECT_EQ(shell.Run(queries), expected);
}

TEST(ConfigThroughShell, FailedLoadShowsTheMessageAndQuits) {
  TempMachine machine;
  ShellSession shell(machine);
  const std::string output =
      shell.Run("[\"save_settings\",\"ConfigUrl\",\"C:\\\\nowhere\\\\config.xml\"]\n[\"get_config\"]\n");
  EXPECT_NE(output.find("\"content\":\"获取配置失败，请检查您的网络。\""), std::string::npos) << output;
  EXPECT_NE(output.find("{\"quit\":true}"), std::string::npos) << output;
}

}  // namespace
