// Machine images: what each profile puts into the registry and the drive tree, and how images are
// created, kept and replaced.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/machine/machine_image.h"
#include "platform/pe/pe.h"
#include "platform/registry/registry.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

// Reads one string value from the current image's registry. Failing to open the key or to read the
// value both give the text "<missing>", so an absent value is compared like any other, as the
// CSDVersion column does for win10-x64.
std::u16string String(RegistryRoot root, std::u16string_view path, std::u16string_view name, uint32_t view = 0) {
  RegistryKey key;
  std::u16string text;
  if (RegistryKey::Open(root, path, KEY_READ | view, key) != ERROR_SUCCESS || key.GetString(name, text) != ERROR_SUCCESS)
    return u"<missing>";
  return text;
}

// Truncates each UTF-16 code unit to a char, so only ASCII text survives intact. The user names
// and cache paths compared through it are expected to be ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// One row per machine profile, holding the registry answers and file versions that an image made
// from that profile must show.
struct ProfileCase {
  const char* name;
  bool native64;
  bool wow64;
  const char16_t* productName;
  const char16_t* csdVersion;  // <missing> when Windows keeps none
  const char16_t* currentVersion;
  const char16_t* ieValue;     // svcVersion when the browser has one, else Version
  const char* kernelVersion;
  const char* cacheFolder;     // below C:\, {user} standing for the image's user
  const char* assistantFolder;
};

class MachineProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(MachineProfileTest, ImageStandsForItsWindows) {
  const ProfileCase& c = GetParam();
  // TempMachine builds an image of the named profile and makes it the current one for this test,
  // so MachineImage::Current and every registry call below read that image.
  Testing::TempMachine machine(c.name);
  const MachineImage& image = MachineImage::Current();
  EXPECT_EQ(image.Profile().name, c.name);
  EXPECT_EQ(image.Profile().native64, c.native64);
  EXPECT_EQ(image.Profile().wow64Process, c.wow64);
  const std::u16string user = image.UserName();

  const std::u16string nt = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // Each value is read once in the default view and once with KEY_WOW64_64KEY, so a profile must
  // give the same answer in both views.
  for (uint32_t view : {0u, static_cast<uint32_t>(KEY_WOW64_64KEY)}) {
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, nt, u"ProductName", view), c.productName);
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, nt, u"CSDVersion", view), c.csdVersion);
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, nt, u"CurrentVersion", view), c.currentVersion);
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer",
                     c.native64 ? u"svcVersion" : u"Version", view),
              c.ieValue);
  }
  RegistryKey key;
  uint32_t major = 0;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, nt, KEY_READ, key), ERROR_SUCCESS);
  // Only the 64-bit profiles carry CurrentMajorVersionNumber. The 32-bit ones must report it as
  // not found, not as a zero.
  EXPECT_EQ(key.GetDword(u"CurrentMajorVersionNumber", major), c.native64 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", u"ProductType"), u"WinNT");

  // Drives and folders.
  fs::path c_drive = image.DriveRoot('C');
  ASSERT_FALSE(c_drive.empty());
  EXPECT_EQ(fs::canonical(c_drive), fs::canonical(machine.DriveC()));
  // The image maps no D drive, so DriveRoot gives an empty path rather than a guess.
  EXPECT_TRUE(image.DriveRoot('d').empty());
  EXPECT_EQ(fs::is_directory(machine.DriveC("Windows/SysWOW64")), c.native64);
  EXPECT_EQ(fs::is_directory(machine.DriveC("Program Files (x86)")), c.native64);
  std::string cacheFolder = c.cacheFolder;
  // Replaces the six-character "{user}" token with the image's user. find must succeed, so every
  // row's cacheFolder has to contain the token exactly once.
  cacheFolder.replace(cacheFolder.find("{user}"), 6, Narrow(user));
  EXPECT_TRUE(fs::is_directory(machine.DriveC(cacheFolder))) << cacheFolder;
  std::u16string cache = String(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", u"Cache");
  // The registry holds a Windows path, so the expected value is "C:\" plus the folder with each
  // '/' turned into '\'. For win10-x64 that gives
  // "C:\Users\<user>\AppData\Local\Microsoft\Windows\INetCache".
  std::string expectedCache = "C:\\" + cacheFolder;
  for (char& ch : expectedCache)
    if (ch == '/') ch = '\\';
  EXPECT_EQ(Narrow(cache), expectedCache);

  // The host drive tree is case-sensitive, so the folder must be spelled as the profile lays it
  // out. Only winxp-x86 uses "WINDOWS/system32".
  fs::path system = machine.DriveC(c.name == std::string("winxp-x86") ? "WINDOWS/system32" : "Windows/System32");
  // The image's hosts file is a symlink to the host's /etc/hosts, so the two never drift apart.
  EXPECT_EQ(fs::read_symlink(system / "drivers/etc/hosts"), "/etc/hosts");
  FixedFileInfo info;
  // kernel32.dll in the image is a PE whose version resource must read back as the row's
  // kernelVersion. 64-bit profiles carry a second copy under SysWOW64 with the same version.
  ASSERT_TRUE(ReadFixedFileInfo(system / "kernel32.dll", &info));
  EXPECT_EQ(FileVersionText(info), c.kernelVersion);
  if (c.native64) {
    ASSERT_TRUE(ReadFixedFileInfo(machine.DriveC("Windows/SysWOW64/kernel32.dll"), &info));
    EXPECT_EQ(FileVersionText(info), c.kernelVersion);
  }

  // The assistant's folder is the folder this program runs from.
  fs::path assistant = machine.DriveC(c.assistantFolder);
  // Both sides are resolved through symlinks, because the assistant folder must lead to the
  // directory that holds the running test binary.
  EXPECT_EQ(fs::canonical(assistant), fs::canonical(fs::read_symlink("/proc/self/exe").parent_path()));

  // An empty value name reads the key's default value.
  std::u16string ie = String(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE", u"");
  // 64-bit profiles register the browser path under "Program Files (x86)", and 32-bit ones under
  // "Program Files". The executable checked next sits under "Program Files" in every profile and
  // must be executable by the host.
  EXPECT_EQ(ie, c.native64 ? u"C:\\Program Files (x86)\\Internet Explorer\\IEXPLORE.EXE"
                           : u"C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE");
  EXPECT_EQ(access(machine.DriveC("Program Files/Internet Explorer/iexplore.exe").c_str(), X_OK), 0);
}

// Each row's name is also the profile name handed to TempMachine.
INSTANTIATE_TEST_SUITE_P(
    Profiles, MachineProfileTest,
    ::testing::Values(
        ProfileCase{"win10-x64", true, true, u"Windows 10 Pro", u"<missing>", u"6.3", u"11.0.19041.1", "10.0.19045.1",
                    "Users/{user}/AppData/Local/Microsoft/Windows/INetCache", "Program Files (x86)/Kestrilon/Assistant"},
        ProfileCase{"win7-x86", false, false, u"Windows 7 Professional", u"Service Pack 1", u"6.1", u"8.0.7601.17514",
                    "6.1.7601.17514", "Users/{user}/AppData/Local/Microsoft/Windows/Temporary Internet Files",
                    "Program Files/Kestrilon/Assistant"},
        ProfileCase{"winxp-x86", false, false, u"Microsoft Windows XP", u"Service Pack 3", u"5.1", u"8.0.6001.18702",
                    "5.1.2600.5512", "Documents and Settings/{user}/Local Settings/Temporary Internet Files",
                    "Program Files/Kestrilon/Assistant"}),
    [](const auto& info) {
      // gtest parameter names allow only letters, digits and underscores, so "win10-x64" becomes
      // "win10_x64".
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// One folder goes through four steps in order: a create, a refused create without force, a forced
// replace, and then the refusals for a non-image folder, an unknown profile and an unknown
// edition.
TEST(MachineImageTest, CreateKeepsReplacesAndRefuses) {
  Testing::TempDir dir;
  fs::path root = dir / "image";
  std::string error;
  // The boolean is the force flag. It is false here, so the next Create on the same root must be
  // refused.
  ASSERT_TRUE(MachineImage::Create(root, "win7-x86", false, &error)) << error;
  Testing::WriteFileText(root / "drive_c/marker", "x");

  // Without force an existing image is kept. The call fails, the error says "already", and the
  // marker written into drive_c survives.
  EXPECT_FALSE(MachineImage::Create(root, "win10-x64", false, &error));
  EXPECT_NE(error.find("already"), std::string::npos) << error;
  EXPECT_TRUE(fs::exists(root / "drive_c/marker"));

  // With force the old image is replaced wholesale, so the marker is gone and UseDirectory then
  // opens the new profile.
  ASSERT_TRUE(MachineImage::Create(root, "win10-x64", true, &error)) << error;
  EXPECT_FALSE(fs::exists(root / "drive_c/marker"));
  MachineImage::UseDirectory(root);
  EXPECT_EQ(MachineImage::Current().Profile().name, "win10-x64");

  // A folder that is not an image is never removed, even when forced.
  fs::path other = dir / "documents";
  Testing::WriteFileText(other / "letter.txt", "keep me");
  // Even with force, a folder whose files do not form an image is refused and its contents are
  // left as they were.
  EXPECT_FALSE(MachineImage::Create(other, "win7-x86", true, &error));
  EXPECT_EQ(Testing::ReadFileText(other / "letter.txt"), "keep me");

  // An unknown profile is refused, and the error lists the known ones; the test checks for
  // "win10-x64".
  EXPECT_FALSE(MachineImage::Create(dir / "x", "win95", false, &error));
  EXPECT_NE(error.find("win10-x64"), std::string::npos);  // the known profiles are named
  // ProfileNames gives four profiles in sorted order, including win7-x64, which has no row in the
  // parameterised suite.
  EXPECT_EQ(MachineImage::ProfileNames(), (std::vector<std::string>{"win10-x64", "win7-x64", "win7-x86", "winxp-x86"}));

  // An edition changes what the image records of it; an unknown one is refused and named.
  ASSERT_TRUE(MachineImage::Create(dir / "home", "win7-x86", false, &error, "homepremium")) << error;
  MachineImage::UseDirectory(dir / "home");
  EXPECT_EQ(MachineImage::Current().Profile().edition, "HomePremium");
  EXPECT_EQ(MachineImage::Current().Profile().productInfoType, 3u);
  EXPECT_EQ(MachineImage::Current().Profile().productName, u"Windows 7 Home Premium");
  RegistryKey version;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ, version),
            ERROR_SUCCESS);
  std::u16string text;
  ASSERT_EQ(version.GetString(u"EditionID", text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"HomePremium");
  // An unknown edition fails, and its error names the known editions; the test checks for
  // "Ultimate".
  EXPECT_FALSE(MachineImage::Create(dir / "y", "win7-x86", false, &error, "Platinum"));
  EXPECT_NE(error.find("Ultimate"), std::string::npos) << error;
}

// Two forked children open the same missing folder at once, and each writes its own value under
// HKEY_CURRENT_USER. The parent must then find both values in a single image.
TEST(MachineImageTest, FirstOpenCreatesTheDefaultImageOnce) {
  Testing::TempDir dir;
  fs::path root = dir / "fresh";
  // Two processes open the same missing image at once; both end up with the one image.
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // The folder does not exist yet. By the time Current is checked, the child must see an image
      // with the default profile win10-x64.
      MachineImage::UseDirectory(root);
      RegistryKey key;
      bool ok = RegistryKey::Create(HKEY_CURRENT_USER, u"Software\\Opened", KEY_ALL_ACCESS, key) == ERROR_SUCCESS &&
                key.SetDword(i == 0 ? u"first" : u"second", 1) == ERROR_SUCCESS;
      // _exit skips atexit handlers and gtest teardown in the forked copy, so only the parent
      // reports results. The exit status carries the child's pass or fail.
      _exit(ok && MachineImage::Current().Profile().name == "win10-x64" ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t child : children) {
    int status = 0;
    // A child ended by a signal fails WIFEXITED and counts as a failure.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  MachineImage::UseDirectory(root);
  RegistryKey key;
  uint32_t value = 0;
  ASSERT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Opened", KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(key.GetDword(u"first", value), ERROR_SUCCESS);
  EXPECT_EQ(key.GetDword(u"second", value), ERROR_SUCCESS);
  size_t entries = 0;
  // Exactly one entry ("fresh") means neither child left a temporary or partly built image next to
  // the real one.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no half-made image is left beside it
}

// A folder that is no image cannot become one: the library reports it to its caller (which decides to
// end the program) instead of ending the process itself, and every call through the image fails.
TEST(MachineImageTest, AnImageThatCannotBeOpenedIsReportedNotFatal) {
  Testing::TempDir dir;
  Testing::WriteFileText(dir / "somebody's file.txt", "keep me");
  // The folder holds an unrelated file, so it is not an image and cannot become one.
  MachineImage::UseDirectory(dir.Path());
  const MachineImage& image = MachineImage::Current();
  EXPECT_FALSE(image.IsOpen());
  // The open error must name the folder, so the caller can report where the failure lies.
  EXPECT_NE(image.OpenError().find(dir.Path().string()), std::string::npos) << image.OpenError();
  EXPECT_TRUE(image.DriveRoot('c').empty());
  RegistryKey key;
  // Registry calls through the unopened image fail with ERROR_CANTOPEN instead of creating
  // anything.
  EXPECT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software", KEY_READ, key), ERROR_CANTOPEN);
  EXPECT_EQ(Testing::ReadFileText(dir / "somebody's file.txt"), "keep me");

  // A new image after the failed one must open normally, so a failed open must leave no state that
  // blocks later images.
  Testing::TempMachine machine("win7-x86");  // a later image opens as usual
  EXPECT_TRUE(MachineImage::Current().IsOpen());
  EXPECT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software", KEY_READ, key), ERROR_SUCCESS);
}

TEST(MachineImageTest, LauncherOpensTheWholeAddressInTheUsersBrowser) {
  Testing::TempMachine machine("win7-x86");
  Testing::TempDir dir;
  fs::path recorder = dir / "browser";
  // A shell script that writes each argument followed by '|' to its own path plus ".args".
  Testing::WriteFileText(recorder, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.args\"\n");
  fs::permissions(recorder, fs::perms::owner_all);
  std::string launcher = machine.DriveC("Program Files/Internet Explorer/iexplore.exe").string();
  // BROWSER is a colon-separated list whose first entry does not exist, so the launcher must move
  // on to the recorder. The address is passed unquoted as two shell words, "…/a" and "b?c=1",
  // after -nohome.
  std::string command = "BROWSER='/nonexistent/browser:" + recorder.string() + "' '" + launcher +
                        "' -nohome https://bank.example/a b?c=1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The recorder got exactly one argument: the two words joined back with a space into the whole
  // address, with -nohome not passed on.
  EXPECT_EQ(Testing::ReadFileText(recorder.string() + ".args"), "https://bank.example/a b?c=1|");
}

}  // namespace
}  // namespace Kestrilon::Platform
