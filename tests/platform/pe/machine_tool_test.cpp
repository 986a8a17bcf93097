// kestrilon-machine path, version and mkpe, run as scripts run them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"
#include "support/version_note.h"

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;

// Runs kestrilon-machine from KESTRILON_BINARY_DIR/bin (or ./bin when the variable is unset)
// against an image folder inside a fresh temp dir. Standard output is captured in a file and
// standard error is dropped.
class FileCommands : public ::testing::Test {
 protected:
  struct Result {
    int status = -1;
    std::string out;
  };
  Result Machine(const std::string& args) {
    const char* binary = std::getenv("KESTRILON_BINARY_DIR");
    const std::string tool = (fs::path(binary ? binary : ".") / "bin" / "kestrilon-machine").string();
    // Arguments are pasted into a shell command line, so callers single-quote their paths
    // themselves.
    const std::string command = "'" + tool + "' --machine '" + image_.string() + "' " + args + " > '" +
                                (dir_ / "out").string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // A tool killed by a signal reports -1, which no real exit status can equal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileText(dir_ / "out")};
  }

  TempDir dir_;
  fs::path image_ = dir_ / "image";
};

TEST_F(FileCommands, MkpeThenVersion) {
  const std::string out = (dir_ / "tool.exe").string();
  // mkpe takes "--version X" or "--version=X" and writes to either a host path or a Windows path
  // inside the image. version then finds 'c:\BANK.DLL' case-insensitively as the same file.
  ASSERT_EQ(Machine("mkpe --version 6.1.7601.17514 --pe64 '" + out + "'").status, 0);
  EXPECT_EQ(Machine("version '" + out + "'").out, "6.1.7601.17514\n");
  ASSERT_EQ(Machine("mkpe --version=65535.0.1.2 --dll 'C:\\Bank.dll'").status, 0);
  EXPECT_EQ(Machine("version 'c:\\BANK.DLL'").out, "65535.0.1.2\n");

  // Each of these gives status 1: a three-part version, a Windows folder that does not exist, mkpe
  // without a version, a file that is no program, and version without a file.
  EXPECT_EQ(Machine("mkpe --version 1.2.3 '" + out + "'").status, 1);
  EXPECT_EQ(Machine("mkpe --version 1.2.3.4 'C:\\No Such Folder\\x.exe'").status, 1);
  EXPECT_EQ(Machine("mkpe '" + out + "'").status, 1);
  WriteFileText(dir_ / "notes.txt", "not a program");
  EXPECT_EQ(Machine("version '" + (dir_ / "notes.txt").string() + "'").status, 1);
  EXPECT_EQ(Machine("version").status, 1);
}

TEST_F(FileCommands, PathFollowsTheImageAndItsRedirection) {
  // init creates a win10-x64 image. path then redirects System32 to SysWOW64 and lowercases the
  // file name, while --native keeps System32.
  ASSERT_EQ(Machine("init --profile win10-x64").status, 0);
  const std::string system = (image_ / "dosdevices" / "c:" / "Windows").string();
  EXPECT_EQ(Machine("path 'c:\\windows\\system32\\KERNEL32.DLL'").out, system + "/SysWOW64/kernel32.dll\n");
  EXPECT_EQ(Machine("path --native 'C:/Windows/System32/kernel32.dll'").out, system + "/System32/kernel32.dll\n");
  EXPECT_EQ(Machine("version 'C:\\Windows\\System32\\kernel32.dll'").out.substr(0, 5), "10.0.");
  // A host path outside any drive passes through unchanged, while an unmapped drive letter such as
  // Q: fails.
  EXPECT_EQ(Machine("path /etc/hosts").out, "/etc/hosts\n");
  EXPECT_EQ(Machine("path 'Q:\\x'").status, 1);
  EXPECT_EQ(Machine("path").status, 1);
}

}  // namespace
}  // namespace Kestrilon::Testing

namespace Kestrilon::Testing {
namespace {

// The program's binaries carry the project's version in an ELF note, read as PE version blocks are.
TEST_F(FileCommands, VersionReadsTheProgramsVersionNote) {
  const char* binary = std::getenv("KESTRILON_BINARY_DIR");
  const fs::path tool = fs::path(binary ? binary : ".") / "bin" / "kestrilon-machine";
  // The unmodified tool reports the project version the test was compiled with.
  EXPECT_EQ(Machine("version '" + tool.string() + "'").out, KESTRILON_PROJECT_VERSION "\n");

  const fs::path newer = dir_ / "kestrilon-machine.new";
  ASSERT_TRUE(CopyWithVersion(tool, newer, "7.8.9.10"));
  EXPECT_EQ(Machine("version '" + newer.string() + "'").out, "7.8.9.10\n");

  // Cut off before its section headers, or an ELF without the note: no version.
  const fs::path cut = dir_ / "cut";
  fs::copy_file(newer, cut);
  fs::resize_file(cut, 2000);
  EXPECT_EQ(Machine("version '" + cut.string() + "'").status, 1);
  EXPECT_EQ(Machine("version /bin/sh").status, 1);
}

}  // namespace
}  // namespace Kestrilon::Testing
