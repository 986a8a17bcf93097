// kestrilon-machine as people and scripts run it: init, and reg with reg.exe's syntax and output.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace Kestrilon::Testing {
namespace {

namespace fs = std::filesystem;

// Runs the kestrilon-machine binary as a shell command against a fresh machine image in a
// temporary directory, and checks its exit status, standard output and standard error text
// exactly. Each test first runs init with a Windows profile, then drives reg, sc, cert, zone,
// seccenter, firewall and autoupdate commands in sequence, and later commands read what earlier
// ones stored in the same image. The Machine helper is the single path to the tool: it builds the
// command, feeds optional standard input through printf, and reads the captured streams back from
// files. One test starts several tool processes at once on the same image to check that concurrent
// writes are all kept.
struct ToolRun {
  // Keeps -1 when the shell reports that the tool did not exit normally, for example when it was
  // killed by a signal.
  int status = -1;
  // The whole captured standard output and standard error of one run, read back after the process
  // ends.
  std::string out, err;
};

class MachineToolTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Relies on dir_ being declared first, because members are initialised in declaration order and
  // the image path is built from the directory.
  fs::path image_ = dir_ / "image";

  static std::string Tool() {
    // The binary is found through this environment variable; when it is unset the path is built
    // from "." instead.
    const char* binary = std::getenv("KESTRILON_BINARY_DIR");
    return (fs::path(binary ? binary : ".") / "bin" / "kestrilon-machine").string();
  }

  // Runs the tool on the test's image; `args` is shell text.
  ToolRun Machine(const std::string& args, const std::string& input = "") {
    // The shell first changes into the temporary directory, so relative file names such as
    // first.reg or in.reg resolve there. Input is wrapped in single quotes and passed to printf,
    // so the C++ text "yes\\n" reaches printf as yes\n and arrives as a line ending in a newline.
    // Both streams are redirected to files that each call overwrites.
    std::string command = "cd '" + dir_.Path().string() + "' && " + (input.empty() ? "" : "printf '" + input + "' | ") +
                          "'" + Tool() + "' --machine '" + image_.string() + "' " + args + " > out.txt 2> err.txt";
    ToolRun run;
    int status = std::system(command.c_str());
    // WEXITSTATUS gives only the low eight bits of the exit code, so the tool's 0 and 1 compare
    // directly.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFileText(dir_ / "out.txt");
    run.err = ReadFileText(dir_ / "err.txt");
    return run;
  }

  // Asserts a zero exit so that any later failure in a test points at the command under test and
  // not at the image setup.
  void Init(const std::string& profile) { ASSERT_EQ(Machine("init --profile " + profile).status, 0); }
};

TEST_F(MachineToolTest, InitCreatesKeepsAndReplaces) {
  // A first init writes profile.json, which must name the profile that was asked for.
  ToolRun run = Machine("init --profile winxp-x86");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(ReadFileText(image_ / "profile.json").find("\"winxp-x86\""), std::string::npos);

  // A second init without --force must be refused, and the message must tell the user about
  // --force.
  run = Machine("init --profile win7-x86");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;

  EXPECT_EQ(Machine("init --profile win7-x86 --force").status, 0);
  EXPECT_NE(ReadFileText(image_ / "profile.json").find("\"win7-x86\""), std::string::npos);
  // An unknown profile is refused even with --force, and so is an unknown top-level command.
  EXPECT_EQ(Machine("init --profile nt4 --force").status, 1);
  EXPECT_EQ(Machine("frobnicate").status, 1);
}

TEST_F(MachineToolTest, QueryShowsEachKindAsRegExeDoes) {
  Init("win7-x86");
  struct Case {
    const char* add;       // the arguments of reg add after the key
    const char* expected;  // the value line of reg query
  };
  // Each add also sets the value type and its data, and the expected line shows how query prints
  // that type. For example, decimal 255 prints as lower-case 0xff, binary prints in upper-case
  // hex, and a /s separator is stored so that query shows it as \0.
  const Case cases[] = {
      {"/v Text /d 'a b'", "    Text    REG_SZ    a b"},
      {"/v Empty /d ''", "    Empty    REG_SZ    "},
      {"/v Path /t REG_EXPAND_SZ /d '%TEMP%\\x'", "    Path    REG_EXPAND_SZ    %TEMP%\\x"},
      {"/v List /t REG_MULTI_SZ /d 'one\\0two'", "    List    REG_MULTI_SZ    one\\0two"},
      {"/v Sep /t REG_MULTI_SZ /s , /d 'x,y'", "    Sep    REG_MULTI_SZ    x\\0y"},
      {"/v Count /t REG_DWORD /d 255", "    Count    REG_DWORD    0xff"},
      {"/v Hex /t REG_DWORD /d 0x10", "    Hex    REG_DWORD    0x10"},
      {"/v Big /t REG_QWORD /d 0x100000000", "    Big    REG_QWORD    0x100000000"},
      {"/v Blob /t REG_BINARY /d 00ff1A", "    Blob    REG_BINARY    00FF1A"},
      {"/ve /d standard", "    (Default)    REG_SZ    standard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add);
    ToolRun run = Machine(std::string("reg add 'HKCU\\Software\\Kinds' ") + c.add + " /f");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "The operation completed successfully.\n");
    // Rebuilds the value switch from the add arguments. For "/v Text /d 'a b'", the search for a
    // space starts at index 3, finds one at index 7, and substr(3, 4) gives "Text", so the query
    // uses "/v Text"; the "/ve" case is used as is.
    std::string name = std::string(c.add).substr(0, 3) == "/ve" ? "/ve" : "/v " + std::string(c.add).substr(3, std::string(c.add).find(' ', 3) - 3);
    run = Machine("reg query 'HKCU\\Software\\Kinds' " + name);
    ASSERT_EQ(run.status, 0) << run.err;
    // The query output is a blank line, the key with its full root name, the value line and a
    // closing blank line.
    EXPECT_EQ(run.out, "\nHKEY_CURRENT_USER\\Software\\Kinds\n" + std::string(c.expected) + "\n\n");
  }
  // These data texts, 12x, a DWORD that needs more than 32 bits, and a non-hex byte, must each
  // make reg add exit with 1.
  EXPECT_EQ(Machine("reg add HKCU\\Software\\Kinds /v Bad /t REG_DWORD /d 12x /f").status, 1);
  EXPECT_EQ(Machine("reg add HKCU\\Software\\Kinds /v Bad /t REG_DWORD /d 0x100000000 /f").status, 1);
  EXPECT_EQ(Machine("reg add HKCU\\Software\\Kinds /v Bad /t REG_BINARY /d 0g /f").status, 1);
}

TEST_F(MachineToolTest, QueryListsValuesThenSubKeysAndWalksWithS) {
  Init("win7-x86");
  ASSERT_EQ(Machine("reg add 'HKLM\\SOFTWARE\\Bank' /v Version /d 1.0 /f").status, 0);
  ASSERT_EQ(Machine("reg add 'HKLM\\SOFTWARE\\Bank\\Beta' /v On /t REG_DWORD /d 1 /f").status, 0);
  ASSERT_EQ(Machine("reg add 'HKLM\\SOFTWARE\\Bank\\alpha'").status, 0);

  // The key is typed in lower case. The output expands the root to HKEY_LOCAL_MACHINE but keeps
  // the rest as typed, while subkey names keep their stored case.
  ToolRun run = Machine("reg query 'hklm\\software\\bank'");
  ASSERT_EQ(run.status, 0);
  // Values come first, then one line per direct subkey. Subkeys are ordered so that alpha precedes
  // Beta regardless of case.
  EXPECT_EQ(run.out,
            "\nHKEY_LOCAL_MACHINE\\software\\bank\n    Version    REG_SZ    1.0\n\n"
            "HKEY_LOCAL_MACHINE\\software\\bank\\alpha\nHKEY_LOCAL_MACHINE\\software\\bank\\Beta\n");

  // With /s, each key that has values is printed with its values. alpha shows an empty default
  // REG_SZ because reg add with no /v sets the default value.
  run = Machine("reg query 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Bank' /s");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Bank\n    Version    REG_SZ    1.0\n\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Bank\\alpha\n    (Default)    REG_SZ    \n\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Bank\\Beta\n    On    REG_DWORD    0x1\n\n");

  // /v with /s searches the whole subtree for the name and ends with a match count.
  run = Machine("reg query 'HKLM\\SOFTWARE\\Bank' /v On /s");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Bank\\Beta\n    On    REG_DWORD    0x1\n\nEnd of search: 1 match(es) found.\n");

  // A key whose default value was never set still answers /ve, with the text "(value not set)".
  run = Machine("reg query 'HKLM\\SOFTWARE\\Bank' /ve");
  EXPECT_EQ(run.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Bank\n    (Default)    REG_SZ    (value not set)\n\n");

  run = Machine("reg query 'HKLM\\SOFTWARE\\Bank' /v Missing");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ERROR: The system was unable to find the specified registry key or value.\n");
  // A missing key and an unknown root name both exit with 1.
  EXPECT_EQ(Machine("reg query 'HKLM\\SOFTWARE\\NoBank'").status, 1);
  EXPECT_EQ(Machine("reg query 'HKXX\\SOFTWARE'").status, 1);
}

TEST_F(MachineToolTest, ViewsFollowRegColon32And64) {
  Init("win10-x64");
  // On a 64-bit profile, /reg:32 places the key in the 32-bit view. The later query finds the same
  // value under Wow6432Node.
  ASSERT_EQ(Machine("reg add 'HKLM\\SOFTWARE\\Bank' /v Bits /d 32 /reg:32 /f").status, 0);
  ToolRun run = Machine("reg query 'HKLM\\SOFTWARE\\Bank' /reg:32");
  ASSERT_EQ(run.status, 0);
  // The key is echoed as typed, without the Wow6432Node part.
  EXPECT_EQ(run.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Bank\n    Bits    REG_SZ    32\n\n");  // as typed
  EXPECT_EQ(Machine("reg query 'HKLM\\SOFTWARE\\Bank'").status, 1);  // the tool's own view is 64-bit
  EXPECT_EQ(Machine("reg query 'HKLM\\SOFTWARE\\Wow6432Node\\Bank' /v Bits").status, 0);
  run = Machine("reg query 'HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion' /v CurrentMajorVersionNumber");
  // The win10-x64 profile seeds the major version as DWORD 0xa, that is 10.
  EXPECT_NE(run.out.find("REG_DWORD    0xa"), std::string::npos) << run.out;
}

TEST_F(MachineToolTest, DeleteValuesAndKeys) {
  Init("win7-x86");
  ASSERT_EQ(Machine("reg add 'HKCU\\Software\\Bank' /v A /d 1 /f").status, 0);
  ASSERT_EQ(Machine("reg add 'HKCU\\Software\\Bank' /v B /d 2 /f").status, 0);
  ASSERT_EQ(Machine("reg add 'HKCU\\Software\\Bank\\Sub\\Deep' /ve /d x /f").status, 0);

  // Without /f the tool asks on standard input. A "no" answer exits with 1 and leaves the value in
  // place, which the next query confirms.
  EXPECT_EQ(Machine("reg delete 'HKCU\\Software\\Bank' /v A", "no\\n").status, 1);  // answered no
  EXPECT_EQ(Machine("reg query 'HKCU\\Software\\Bank' /v A").status, 0);
  EXPECT_EQ(Machine("reg delete 'HKCU\\Software\\Bank' /v A", "yes\\n").status, 0);
  EXPECT_EQ(Machine("reg query 'HKCU\\Software\\Bank' /v A").status, 1);
  EXPECT_EQ(Machine("reg delete 'HKCU\\Software\\Bank' /v A /f").status, 1);  // already gone

  // /va removes every value of the key but leaves its subkeys, so Sub\Deep must still answer.
  EXPECT_EQ(Machine("reg delete 'HKCU\\Software\\Bank' /va /f").status, 0);
  EXPECT_EQ(Machine("reg query 'HKCU\\Software\\Bank' /v B").status, 1);
  EXPECT_EQ(Machine("reg query 'HKCU\\Software\\Bank\\Sub\\Deep' /ve").status, 0);

  EXPECT_EQ(Machine("reg delete 'HKCU\\Software\\Bank' /f").status, 0);  // with everything below it
  EXPECT_EQ(Machine("reg query 'HKCU\\Software\\Bank\\Sub'").status, 1);
  // A bare root key cannot be deleted, even with /f.
  EXPECT_EQ(Machine("reg delete HKCU /f").status, 1);
}

TEST_F(MachineToolTest, ExportImportRoundTrip) {
  Init("win10-x64");
  // The embedded double quotes check that export escapes them and that import reads them back.
  ASSERT_EQ(Machine("reg add 'HKCU\\Software\\Bank' /v Name /d 'say \"hi\"' /f").status, 0);
  ASSERT_EQ(Machine("reg add 'HKCU\\Software\\Bank\\Sub' /v List /t REG_MULTI_SZ /d 'a\\0b' /f").status, 0);
  // Export without /y writes this file silently only because no file exists yet.
  ASSERT_EQ(Machine("reg export 'HKCU\\Software\\Bank' first.reg").status, 0);
  std::string first = ReadFileText(dir_ / "first.reg");
  ASSERT_GT(first.size(), 2u);
  EXPECT_EQ(first.substr(0, 2), "\xFF\xFE");  // UTF-16LE with byte-order mark

  // Exporting onto an existing file asks first. Answering n exits with 1 and leaves first.reg
  // unchanged for the byte comparison below.
  EXPECT_EQ(Machine("reg export 'HKCU\\Software\\Bank' first.reg", "n\\n").status, 1);  // not overwritten
  ASSERT_EQ(Machine("reg delete 'HKCU\\Software\\Bank' /f").status, 0);
  ToolRun run = Machine("reg import first.reg");
  ASSERT_EQ(run.status, 0) << run.err;
  // Deleting and reimporting must recreate the tree exactly, so a fresh export is byte-for-byte
  // equal to the first one.
  ASSERT_EQ(Machine("reg export 'HKCU\\Software\\Bank' second.reg /y").status, 0);
  EXPECT_EQ(ReadFileText(dir_ / "second.reg"), first);

  // /regedit4 switches to the older header, written with CRLF line ends.
  ASSERT_EQ(Machine("reg export 'HKCU\\Software\\Bank' old.reg /regedit4").status, 0);
  EXPECT_EQ(ReadFileText(dir_ / "old.reg").substr(0, 10), "REGEDIT4\r\n");

  // A file without a registry header and a file that does not exist both make import fail.
  WriteFileText(dir_ / "broken.reg", "not a registry file\n");
  EXPECT_EQ(Machine("reg import broken.reg").status, 1);
  EXPECT_EQ(Machine("reg import missing.reg").status, 1);
}

TEST_F(MachineToolTest, SeveralToolProcessesAtOnceLoseNothing) {
  Init("win7-x86");
  // Four background subshells each run 20 separate tool processes against the same image. Any
  // failed add prints "fail", so busy.txt must stay empty.
  std::string script = "for w in 1 2 3 4; do (for i in $(seq 1 20); do '" + Tool() + "' --machine '" + image_.string() +
                       "' reg add 'HKCU\\Software\\Busy' /v w${w}_$i /t REG_DWORD /d $i /f >/dev/null || echo fail; done) & done; wait";
  // The outer wait keeps std::system from returning until every background writer has finished.
  ASSERT_EQ(std::system(("cd '" + dir_.Path().string() + "' && (" + script + ") > busy.txt 2>&1").c_str()), 0);
  EXPECT_EQ(ReadFileText(dir_ / "busy.txt"), "");
  ToolRun run = Machine("reg query 'HKCU\\Software\\Busy'");
  size_t lines = 0;
  // Counts each REG_DWORD in the query output, moving one character past each match. Four writers
  // times 20 values gives the expected 80, so no concurrent write may be lost.
  for (size_t pos = 0; (pos = run.out.find("REG_DWORD", pos)) != std::string::npos; ++pos) ++lines;
  EXPECT_EQ(lines, 80u);
}

TEST_F(MachineToolTest, BadSyntaxIsRefused) {
  Init("win7-x86");
  // Covers a missing subcommand, an unknown subcommand, a missing key or value name, /v together
  // with /ve, missing file names and an unknown switch. Each must print reg's syntax error and
  // exit with 1.
  for (const char* args : {"reg", "reg frob", "reg query", "reg query HKCU /v", "reg query HKCU /v a /ve",
                           "reg delete", "reg export HKCU", "reg import", "reg query HKCU -zz"}) {
    SCOPED_TRACE(args);
    ToolRun run = Machine(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ERROR: Invalid syntax."), std::string::npos) << run.err;
  }
}

TEST_F(MachineToolTest, AddTakesEachTypeAsRegExeDoes) {
  Init("win7-x86");
  struct Case {
    const char* add;       // reg add's arguments after the key and the value name
    const char* expected;  // the value line of reg query; nullptr: refused
  };
  // Odd-length binary data gets a leading zero: "abc" becomes 0A BC and "f" becomes 0F. QWORD
  // accepts negative numbers and stores them in two's complement, so -1 prints as sixteen f
  // digits. A trailing separator adds no empty string, but an empty string inside the list, a
  // leading separator, and a separator that is empty or longer than one character are refused.
  const Case cases[] = {
      {"/t REG_NONE /d ab", "REG_NONE    610062000000"},
      {"/t REG_NONE", "REG_NONE    0000"},
      {"/t REG_BINARY /d abc", "REG_BINARY    0ABC"},
      {"/t REG_BINARY /d f", "REG_BINARY    0F"},
      {"/t REG_BINARY", "REG_BINARY    "},
      {"/t REG_DWORD", nullptr},
      {"/t REG_DWORD /d -1", nullptr},
      {"/t reg_dword_little_endian /d 16", "REG_DWORD    0x10"},
      {"/t REG_DWORD_BIG_ENDIAN /d 0x10203", "REG_DWORD_BIG_ENDIAN    0x10203"},
      {"/t REG_QWORD /d -1", "REG_QWORD    0xffffffffffffffff"},
      {"/t REG_QWORD /d -0x2", "REG_QWORD    0xfffffffffffffffe"},
      {"/t REG_MULTI_SZ /d 'a\\0b\\0'", "REG_MULTI_SZ    a\\0b"},
      {"/t REG_MULTI_SZ /d '\\0'", "REG_MULTI_SZ    "},
      {"/t REG_MULTI_SZ /d ''", "REG_MULTI_SZ    "},
      {"/t REG_MULTI_SZ /s , /d a,b,", "REG_MULTI_SZ    a\\0b"},
      {"/t REG_MULTI_SZ /s , /d ,", "REG_MULTI_SZ    "},
      {"/t REG_MULTI_SZ /d 'a\\0\\0b'", nullptr},
      {"/t REG_MULTI_SZ /s , /d ,a", nullptr},
      {"/t REG_MULTI_SZ /s '' /d a", nullptr},
      {"/t REG_MULTI_SZ /s ab /d a", nullptr},
      {"/t REG_LINK /d 00", nullptr},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add);
    // Gives each case its own value name, V0, V1 and so on, so a refused case cannot find a value
    // left by an earlier case.
    const std::string name = "V" + std::to_string(index++);
    ToolRun run = Machine("reg add 'HKCU\\Software\\Types' /v " + name + " " + c.add + " /f");
    ToolRun query = Machine("reg query 'HKCU\\Software\\Types' /v " + name);
    // For a refused case the add must fail and must also leave no value behind.
    if (!c.expected) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(query.status, 1);
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(query.out, "\nHKEY_CURRENT_USER\\Software\\Types\n    " + name + "    " + c.expected + "\n\n");
  }
  // Without /v or /ve, reg add sets the key's default value.
  ASSERT_EQ(Machine("reg add 'HKCU\\Software\\Plain' /f").status, 0);
  // A key created by reg add with neither /v nor /ve holds an empty REG_SZ default value.
  EXPECT_EQ(Machine("reg query 'HKCU\\Software\\Plain' /ve").out,
            "\nHKEY_CURRENT_USER\\Software\\Plain\n    (Default)    REG_SZ    \n\n");
  // Replacing an existing default value without /f prompts. Answering n refuses the change with
  // exit code 1.
  EXPECT_EQ(Machine("reg add 'HKCU\\Software\\Plain' /d text", "n\\n").status, 1);  // asks before overwriting
  ASSERT_EQ(Machine("reg add 'HKCU\\Software\\Plain' /d text /f").status, 0);
  EXPECT_EQ(Machine("reg query 'HKCU\\Software\\Plain' /ve").out,
            "\nHKEY_CURRENT_USER\\Software\\Plain\n    (Default)    REG_SZ    text\n\n");
  // A key that is only a root followed by a backslash is rejected with reg's own message, for both
  // the short and the long root spelling.
  for (const char* root : {"HKCU\\", "HKEY_LOCAL_MACHINE\\"}) {
    ToolRun run = Machine(std::string("reg add '") + root + "' /v X /d 1 /f");
    EXPECT_EQ(run.status, 1) << root;
    EXPECT_EQ(run.err, "ERROR: Invalid key name.\n");
  }
}

TEST_F(MachineToolTest, SwitchesAreTakenOnceAndHelpIsAsked) {
  Init("win7-x86");
  ASSERT_EQ(Machine("reg add 'HKCU\\Software\\S' /v a /d 1 /f").status, 0);
  // Help switches are accepted in /?, /h, -H and -? forms, and the subcommand name ignores case.
  // Each prints usage text that contains "REG " and exits with 0.
  for (const char* args : {"reg /?", "reg add /?", "reg query /h", "reg export -H", "reg IMPORT /?", "reg delete -?"}) {
    SCOPED_TRACE(args);
    ToolRun run = Machine(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("REG "), std::string::npos) << run.out;
  }
  // Any switch given twice is refused, as are /reg:32 with /reg:64, /y placed before the export
  // file name, and /? mixed with other arguments.
  for (const char* args : {"reg add 'HKCU\\Software\\S' /v a /d 2 /f /f", "reg add 'HKCU\\Software\\S' /ve /ve /f",
                           "reg add 'HKCU\\Software\\S' /v a /v b /d 2 /f", "reg add 'HKCU\\Software\\S' /v a /d 2 /d 3 /f",
                           "reg add 'HKCU\\Software\\S' /v a /d 2 /f /reg:32 /reg:64",
                           "reg add 'HKCU\\Software\\S' /v a /d 2 /f /reg:64 /reg:64",
                           "reg query 'HKCU\\Software\\S' /s /s", "reg query 'HKCU\\Software\\S' /reg:32 /reg:64",
                           "reg delete 'HKCU\\Software\\S' /v a /f /f", "reg export 'HKCU\\Software\\S' /y out.reg",
                           "reg export 'HKCU\\Software\\S' out.reg /y /y", "reg add 'HKCU\\Software\\S' /v a /d 2 /f /?"}) {
    SCOPED_TRACE(args);
    ToolRun run = Machine(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ERROR: Invalid syntax."), std::string::npos) << run.err;
  }
  // The value still holds 1, so none of the refused adds changed it.
  EXPECT_NE(Machine("reg query 'HKCU\\Software\\S' /v a").out.find("REG_SZ    1"), std::string::npos);
  // No refused export may create its file; the valid export that follows must succeed.
  EXPECT_FALSE(fs::exists(dir_ / "out.reg"));
  EXPECT_EQ(Machine("reg export 'HKCU\\Software\\S' out.reg /y").status, 0);
}

TEST_F(MachineToolTest, QueryAndExportNameKeysAsTypedAndWalkOnlyKeysWithValues) {
  Init("win10-x64");
  // Only Leaf has a value. Bank and Empty exist only as parents created on the way.
  ASSERT_EQ(Machine("reg add 'HKLM\\SOFTWARE\\Bank\\Empty\\Leaf' /v x /d 1 /f /reg:32").status, 0);
  ToolRun run = Machine("reg query 'HKLM\\SOFTWARE\\Bank' /s /reg:32");
  ASSERT_EQ(run.status, 0) << run.err;
  // /s skips keys without values, so only Leaf is printed.
  EXPECT_EQ(run.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Bank\\Empty\\Leaf\n    x    REG_SZ    1\n\n");
  // The trailing backslash on the key is accepted. The valueless key prints just its subkey line
  // after the leading blank line.
  run = Machine("reg query 'HKLM\\SOFTWARE\\Bank\\' /reg:32");
  EXPECT_EQ(run.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Bank\\Empty\n");

  ASSERT_EQ(Machine("reg export 'HKLM\\SOFTWARE\\Bank' bank.reg /reg:32").status, 0);
  const std::string exported = ReadFileText(dir_ / "bank.reg");
  std::string text;  // the UTF-16LE file's ASCII text
  // Skips the two-byte byte-order mark and keeps the first byte of each two-byte unit, which is
  // enough to read ASCII text.
  for (size_t i = 2; i < exported.size(); i += 2) text += exported[i];
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bank\\Empty\\Leaf]\r\n\"x\"=\"1\""), std::string::npos) << text;
  // Export from the 32-bit view names keys as they are seen in that view, never through
  // Wow6432Node.
  EXPECT_EQ(text.find("Wow6432Node"), std::string::npos) << text;
  ASSERT_EQ(Machine("reg delete 'HKLM\\SOFTWARE\\Bank' /f /reg:32").status, 0);
  // Importing with /reg:32 puts the keys back into the 32-bit view only, which the 64-bit query
  // below confirms.
  ASSERT_EQ(Machine("reg import bank.reg /reg:32").status, 0);
  EXPECT_EQ(Machine("reg query 'HKLM\\SOFTWARE\\Bank\\Empty\\Leaf' /v x /reg:32").status, 0);
  EXPECT_EQ(Machine("reg query 'HKLM\\SOFTWARE\\Bank'").status, 1);  // not in the 64-bit view
}

TEST_F(MachineToolTest, ImportSkipsUnreadableLinesAndStillSucceeds) {
  Init("win7-x86");
  struct Case {
    const char* text;
    int status;
  };
  // A # comment line, an unknown value type, a value before any key header, and a header with an
  // unknown root along with its values are skipped while the import still succeeds. A file without
  // a recognised header line, and an empty file, fail as a whole and set nothing.
  const Case cases[] = {
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\I]\n# hash\n\"a\"=\"1\"\n", 0},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\I]\n\"b\"=bogus:1\n\"a\"=\"1\"\n", 0},
      {"REGEDIT4\n\"outside\"=\"x\"\n[HKEY_CURRENT_USER\\Software\\I]\n\"a\"=\"1\"\n", 0},
      {"REGEDIT4\n[HKEY_NOWHERE\\X]\n\"x\"=\"1\"\n[HKEY_CURRENT_USER\\Software\\I]\n\"a\"=hex(1):31,00,00,00\n", 0},
      {"not a registry file\n[HKEY_CURRENT_USER\\Software\\I]\n\"a\"=\"1\"\n", 1},
      {"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Clears the key before each case so that value a can only come from this import; the delete's
    // result is ignored because the key may not exist.
    Machine("reg delete 'HKCU\\Software\\I' /f");
    WriteFileText(dir_ / "in.reg", c.text);
    ToolRun run = Machine("reg import in.reg");
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(Machine("reg query 'HKCU\\Software\\I' /v a").status, c.status);
    if (c.status == 0) {
      // A successful import with skipped content must name the file and report the skipped line on
      // standard error.
      EXPECT_NE(run.err.find("in.reg: skipped line "), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(Machine("reg import missing.reg").status, 1);
}

TEST_F(MachineToolTest, ImportsAnAnnotatedWindowsExportAsWindowsReadsIt) {
  Init("win10-x64");
  ASSERT_EQ(Machine("reg add 'HKCU\\Software\\Bank\\Annotated' /v Old /d x /f").status, 0);
  // The fixture is found through this environment variable, falling back to "." when it is unset.
  const char* source = std::getenv("KESTRILON_SOURCE_DIR");
  ToolRun run = Machine("reg import '" + std::string(source ? source : ".") +
                        "/tests/platform/registry/fixtures/annotated_windows_export.reg'");
  ASSERT_EQ(run.status, 0) << run.err;
  // Standard error must be empty, so no line of the fixture may be skipped.
  EXPECT_EQ(run.err, "");
  // The value Old, set before the import, must not appear in the result. Values are expected in
  // the order printed here, and the non-ASCII name and data are compared as UTF-8 bytes.
  run = Machine("reg query 'HKCU\\Software\\Bank\\Annotated' /s");
  EXPECT_EQ(run.out,
            "\nHKEY_CURRENT_USER\\Software\\Bank\\Annotated\n"
            "    (Default)    REG_SZ    Default text\n"
            "    Proxy    REG_SZ    proxy.example:3128\n"
            "    Timeout    REG_DWORD    0x3c\n"
            "    Retries    REG_DWORD    0x5\n"
            "    Path    REG_EXPAND_SZ    %ProgramFiles%\\Bank\n"
            "    Sites    REG_MULTI_SZ    a.cn\\0b.cn\n"
            "    Blob    REG_BINARY    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
            "202122232425262728292A2B2C2D2E2F\n"
            "    Size    REG_QWORD    0x1000\n\n"
            "HKEY_CURRENT_USER\\Software\\Bank\\Annotated\\Sub\n"
            "    \xE5\x90\x8D\xE7\xA7\xB0    REG_SZ    \xE4\xB8\xAD\xE6\x96\x87\n\n");
}

TEST_F(MachineToolTest, ScCreateRefusesAndStoresAsScExeDoes) {
  Init("win10-x64");
  struct Case {
    const char* options;  // after "sc create NAME binPath= /bin/true"
    const char* result;   // the first line sc prints
    const char* qcLine;   // a line of sc qc after a success
  };
  // Interactive alone, interactive with a kernel type, and tag= yes fail with error 87. A
  // dependency on the service itself, written in another case, fails with 1059. Interactive
  // combined with an own or shared process type, delayed auto start, and auto start with tag= no
  // all succeed.
  const Case cases[] = {
      {"type= interact", "[SC] CreateService FAILED 87:", nullptr},
      {"type= kernel type= interact", "[SC] CreateService FAILED 87:", nullptr},
      {"tag= yes", "[SC] CreateService FAILED 87:", nullptr},
      {"depend= Other/SELF", "[SC] CreateService FAILED 1059:", nullptr},
      {"type= interact type= own", "[SC] CreateService SUCCESS", "        TYPE               : 110  WIN32_OWN_PROCESS (interactive)\n"},
      {"type= share type= interact", "[SC] CreateService SUCCESS", "        TYPE               : 120  WIN32_SHARE_PROCESS (interactive)\n"},
      {"start= delayed-auto", "[SC] CreateService SUCCESS", "        START_TYPE         : 2   AUTO_START  (DELAYED)\n"},
      {"start= auto tag= no", "[SC] CreateService SUCCESS", "        START_TYPE         : 2   AUTO_START\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Removes the service left by the previous case; the result is ignored because the first case
    // has nothing to delete.
    Machine("sc delete self");
    ToolRun run = Machine(std::string("sc create Self binPath= /bin/true ") + c.options);
    EXPECT_EQ(run.status, c.qcLine ? 0 : 1) << run.err;
    // Compares only the first line sc prints, which carries the SUCCESS or FAILED code.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.result);
    if (!c.qcLine) {
      EXPECT_EQ(Machine("sc qc Self").status, 1);
      continue;
    }
    run = Machine("sc qc Self");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(c.qcLine), std::string::npos) << run.out;
  }
  // The service left by the last case was created with plain auto start, so no DelayedAutostart
  // value may exist yet.
  EXPECT_NE(Machine("reg query 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\Self' /v DelayedAutostart").status, 0);
  // Changing the start type to delayed-auto through sc config must write DelayedAutostart as DWORD
  // 1 under the service's key.
  ASSERT_EQ(Machine("sc config Self start= delayed-auto").status, 0);
  EXPECT_NE(Machine("reg query 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\Self' /v DelayedAutostart").out.find("REG_DWORD    0x1"),
            std::string::npos);
  // Setting only the interactive type keeps the service's existing own-process type and adds the
  // interactive flag.
  ASSERT_EQ(Machine("sc config Self start= demand type= interact").status, 0);  // interactive, of its own type
  ToolRun run = Machine("sc qc Self");
  EXPECT_NE(run.out.find("TYPE               : 110  WIN32_OWN_PROCESS (interactive)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("START_TYPE         : 3   DEMAND_START\n"), std::string::npos) << run.out;
}

TEST_F(MachineToolTest, ScQcShowsTheDefinitionInScExesLayout) {
  Init("win7-x86");
  // The binary path is single-quoted for the shell, so its double quotes and backslashes reach the
  // tool unchanged. The dependencies are separated by '/'.
  ASSERT_EQ(Machine("sc create Guard binPath= '\"C:\\Program Files\\Demo\\guard.sh\" -k' start= auto error= severe "
                    "DisplayName= 'Demo Guard' depend= Tcpip/Dnscache")
                .status,
            0);
  // The service was created as Guard and is looked up here in lower case. The output shows the
  // stored name.
  ToolRun run = Machine("sc qc guard");
  ASSERT_EQ(run.status, 0) << run.err;
  // Values that were not given appear with their defaults, such as an empty load order group, tag
  // 0 and LocalSystem. Each dependency after the first is printed on its own continuation line.
  EXPECT_EQ(run.out,
            "[SC] QueryServiceConfig SUCCESS\n\n"
            "SERVICE_NAME: Guard\n"
            "        TYPE               : 10  WIN32_OWN_PROCESS\n"
            "        START_TYPE         : 2   AUTO_START\n"
            "        ERROR_CONTROL      : 2   SEVERE\n"
            "        BINARY_PATH_NAME   : \"C:\\Program Files\\Demo\\guard.sh\" -k\n"
            "        LOAD_ORDER_GROUP   : \n"
            "        TAG                : 0\n"
            "        DISPLAY_NAME       : Demo Guard\n"
            "        DEPENDENCIES       : Tcpip\n"
            "                           : Dnscache\n"
            "        SERVICE_START_NAME : LocalSystem\n");
  // An unknown service prints sc's failure text on standard output and exits with 1.
  run = Machine("sc qc Nothing");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service.\n\n");
}

TEST_F(MachineToolTest, CertListsAddsAndDeletesInEitherStore) {
  Init("win10-x64");
  const char* source = std::getenv("KESTRILON_SOURCE_DIR");
  const std::string root = std::string(source ? source : ".") + "/src/resources/cfca/CFCA_Root_CA.cer";
  // Makes a PEM copy of the DER certificate with the openssl command line, so that both encodings
  // can be added.
  ASSERT_EQ(std::system(("openssl x509 -inform DER -in '" + root + "' -out '" + (dir_ / "root.pem").string() + "'").c_str()), 0);

  ToolRun added = Machine("cert add ROOT '" + root + "'");
  ASSERT_EQ(added.status, 0) << added.err;
  // The output is the 40-character hex thumbprint and a newline, 41 characters in all.
  ASSERT_EQ(added.out.size(), 41u);  // the thumbprint
  const std::string thumbprint = added.out.substr(0, 40);
  // Each certificate is listed as subject, issuer, serial, validity period and thumbprint,
  // separated by " | ".
  EXPECT_EQ(Machine("cert list ROOT").out,
            "C=CN, O=CFCA Root CA | C=CN, O=CFCA Root CA | 39446898 | 2000-06-12 00:00:00 - 2020-06-12 00:00:00 | " +
                thumbprint + "\n");
  // The default store and the --machine-store store are separate, so the machine ROOT store is
  // still empty.
  EXPECT_EQ(Machine("cert list ROOT --machine-store").out, "");
  // The same certificate in PEM form must give the same thumbprint output, here added to the
  // machine CA store.
  EXPECT_EQ(Machine("cert add CA root.pem --machine-store").out, added.out);  // PEM too
  EXPECT_NE(Machine("cert list CA --machine-store").out.find(thumbprint), std::string::npos);

  EXPECT_EQ(Machine("cert add ROOT missing.cer").status, 1);
  // The shell truncates out.txt through the command's own redirection before the tool starts, so
  // the tool reads an empty file and must fail.
  EXPECT_EQ(Machine("cert add ROOT out.txt").status, 1);  // no certificate
  EXPECT_EQ(Machine("cert delete ROOT " + thumbprint).status, 0);
  EXPECT_EQ(Machine("cert list ROOT").out, "");
  EXPECT_EQ(Machine("cert delete ROOT " + thumbprint).status, 1);
  // A second delete of the same thumbprint fails, and listing without a store name exits with 1.
  EXPECT_EQ(Machine("cert list").status, 1);
}

TEST_F(MachineToolTest, ZoneShowsLevelsMapsSitesAndTheCompatibilityList) {
  Init("win7-x86");
  ToolRun run = Machine("zone");
  ASSERT_EQ(run.status, 0);
  // Each zone line shows the zone number, the current and recommended levels with their names, the
  // flags and the zone name.
  EXPECT_NE(run.out.find("3  current=0x11500 (medium-high)  recommended=0x11500 (medium-high)  flags=0x1  Internet\n"),
            std::string::npos) << run.out;
  // Sets zone 3 to level 3, which zone levels then reports as current 0x11000.
  ASSERT_EQ(Machine("zone level 3 3").status, 0);
  EXPECT_NE(Machine("zone levels").out.find("3  current=0x11000 (medium)"), std::string::npos);

  // A site not mapped to any zone falls into zone 3.
  EXPECT_EQ(Machine("zone map https://per.bank.example").out, "3\n");
  ASSERT_EQ(Machine("zone add https://per.bank.example 2").status, 0);
  EXPECT_EQ(Machine("zone map https://per.bank.example/login").out, "2\n");
  // A site that is already mapped to zone 2 cannot be added to zone 4. The error output carries
  // the HRESULT 0x80070050.
  run = Machine("zone add https://per.bank.example 4");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("0x80070050"), std::string::npos) << run.err;
  EXPECT_EQ(Machine("zone add http://www.bank.example 2").status, 1);  // the zone requires HTTPS
  ASSERT_EQ(Machine("zone remove https://per.bank.example 2").status, 0);
  EXPECT_EQ(Machine("zone map https://per.bank.example").out, "3\n");
  // Text that is not a URL cannot be mapped and exits with 1.
  EXPECT_EQ(Machine("zone map nothing").status, 1);

  ASSERT_EQ(Machine("zone compat add bank.example").status, 0);
  // Adding the same domain again in another letter case must not produce a second entry in the
  // list below.
  ASSERT_EQ(Machine("zone compat add BANK.example").status, 0);
  ASSERT_EQ(Machine("zone compat add other.example").status, 0);
  EXPECT_EQ(Machine("zone compat").out, "bank.example\nother.example\n");
  // Level 9 is outside the accepted range, so the command is refused.
  EXPECT_EQ(Machine("zone level 3 9").status, 1);
}

TEST_F(MachineToolTest, ZoneMapAnswersAsTheBrowserMapsAndChangesNothing) {
  Init("win10-x64");
  // The relative ZoneMap path, joined to either HKLM or HKCU by the map helper below.
  const std::string zoneMap = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\";
  // Writes a REG_DWORD zone number named after the scheme under the given ZoneMap key, the same
  // layout the browser reads.
  auto map = [&](const std::string& root, const std::string& key, const std::string& scheme, int zone) {
    ASSERT_EQ(Machine("reg add '" + root + "\\" + zoneMap + key + "' /v '" + scheme + "' /t REG_DWORD /d " +
                      std::to_string(zone) + " /f").status, 0);
  };
  map("HKLM", "Domains\\machine.example", "https", 2);
  map("HKLM", "EscDomains\\machine.example", "https", 2);
  map("HKCU", "Domains\\www.testing.com", "http", 2);
  map("HKCU", "Domains\\star.example", "*", 4);
  // Maps a host with a path through the tool itself. The case below expects another path on that
  // host to map to the same zone.
  ASSERT_EQ(Machine("zone add '*:pathy.example/some/page' 4").status, 0);

  struct Case {
    const char* url;
    const char* zone;
  };
  // File URLs on a local drive, including the localhost form, map to 0. A server share maps to 1.
  // Relative paths and percent-escaped drive letters map to 3.
  const Case cases[] = {
      {"https://machine.example/x", "2\n"},     // mapped machine-wide
      {"file://c:/x/y.htm", "0\n"},
      {"'file://c:\\x\\y.htm'", "0\n"},
      {"file:///C:/x/y.htm", "0\n"},
      {"file:c:/x", "0\n"},
      {"file://localhost/c:/x", "0\n"},
      {"file://server/share/x", "1\n"},
      {"file:x.htm", "3\n"},                    // relative
      {"file://%63:/x", "3\n"},                 // escaped
      {"file:///%63:/x", "3\n"},
      {"res://ieframe.dll/navcancl.htm", "0\n"},
      {"http://www.testing.com/", "2\n"},
      {"http://google.www.testing.com/", "3\n"},  // a whole-host key covers that host only
      {"http://star.example", "4\n"},
      {"ftp://a.star.example", "4\n"},
      {"foo://star.example", "3\n"},            // "*" stands for the schemes the browser knows
      {"http://pathy.example/other", "4\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = Machine(std::string("zone map ") + c.url);
    EXPECT_EQ(run.status, 0) << c.url << run.err;
    EXPECT_EQ(run.out, c.zone) << c.url;
  }
  // Mapping must only read: the machine-wide entries written before must all still exist.
  for (const char* key : {"Domains\\machine.example", "EscDomains\\machine.example"})
    EXPECT_EQ(Machine("reg query 'HKLM\\" + zoneMap + key + "' /v https").status, 0) << key;

  // Every zone name must appear in the level listing. On this profile the Trusted sites line shows
  // flags 0x47 and a parenthesised note.
  ToolRun run = Machine("zone levels");
  EXPECT_NE(run.out.find("flags=0x47  Trusted sites ("), std::string::npos) << run.out;
  for (const char* name : {"  Computer", "  Local intranet", "  Internet\n", "  Restricted sites"})
    EXPECT_NE(run.out.find(name), std::string::npos) << name;
}

TEST_F(MachineToolTest, SecurityCentreFirewallAndAutomaticUpdates) {
  Init("win7-x86");
  // An antivirus added with no properties gets the default productState VT_UI4:0x61100. The
  // firewall entry keeps the typed productState given on the command line.
  ASSERT_EQ(Machine("seccenter add antivirus Guard").status, 0);
  ASSERT_EQ(Machine("seccenter add firewall Wall productState=VT_BSTR:397568").status, 0);
  ToolRun run = Machine("seccenter list");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("ROOT\\SecurityCenter2\\AntiVirusProduct\\{"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("displayName = VT_BSTR:Guard"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("productState = VT_UI4:0x61100"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("productState = VT_BSTR:397568"), std::string::npos) << run.out;
  // Removal matches the name regardless of case. A second removal finds nothing and exits with 1.
  EXPECT_EQ(Machine("seccenter remove guard").status, 0);
  EXPECT_EQ(Machine("seccenter remove guard").status, 1);
  EXPECT_EQ(Machine("seccenter list").out.find("Guard"), std::string::npos);
  // An unknown namespace, a productState without a VT_ type prefix, and an unknown product kind
  // are each refused.
  EXPECT_EQ(Machine("seccenter add antivirus X --namespace SecurityCenter3").status, 1);
  EXPECT_EQ(Machine("seccenter add antivirus X productState=12").status, 1);
  EXPECT_EQ(Machine("seccenter add virus X").status, 1);

  // The firewall starts on. Only on and off are accepted as new states.
  EXPECT_EQ(Machine("firewall").out, "on\n");
  EXPECT_EQ(Machine("firewall off").status, 0);
  EXPECT_EQ(Machine("firewall").out, "off\n");
  EXPECT_EQ(Machine("firewall maybe").status, 1);

  // The win7-x86 profile starts at level 4. 2 is accepted, 5 is refused.
  EXPECT_EQ(Machine("autoupdate").out, "4\n");
  EXPECT_EQ(Machine("autoupdate 2").status, 0);
  EXPECT_EQ(Machine("autoupdate").out, "2\n");
  EXPECT_EQ(Machine("autoupdate 5").status, 1);
  // Windows 10 installs on schedule by default and takes another level from group policy alone.
  ASSERT_EQ(Machine("init --profile win10-x64 --force").status, 0);
  // Reinitialising with --force gives the Windows 10 default, which is also 4.
  EXPECT_EQ(Machine("autoupdate").out, "4\n");
  // Level 0 is refused on this profile, and the message names group policy as the only way to set
  // it.
  const auto refused = Machine("autoupdate 0");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("group policy alone"), std::string::npos) << refused.err;
  // Writing AUOptions under the policy key changes the level that autoupdate reports, even though
  // the tool itself refuses other levels here.
  EXPECT_EQ(Machine("reg add 'HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU' /v AUOptions /t REG_DWORD /d 2 /f").status, 0);
  EXPECT_EQ(Machine("autoupdate").out, "2\n");
}

}  // namespace
}  // namespace Kestrilon::Testing
