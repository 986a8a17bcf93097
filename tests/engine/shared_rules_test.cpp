// The rules the item classes share: file verification, the bit attribute on 64-bit and 32-bit Windows,
// the 64-bit view, and the download progress hooks.
#include "engine/engine.h"
#include "engine_fixture.h"
#include "support/systems.h"
#include "unreadable_file.h"
#include "util/digest.h"

namespace Kestrilon::Testing {
namespace {

using namespace Assistant;

// One version case: the file's four 16-bit version parts, the text of the entry's version
// attribute, and the VerifyFile result the case expects (2 when it matches, 1 when it does not).
struct VersionCase {
  uint16_t file[4];
  const char* wanted;
  int32_t expected;
};

TEST(VerifyFile, ComparesTheFileVersionWithTheWantedOneAndItsPrefix) {
  TempMachine machine;
  // Parts compare from the highest down as unsigned numbers: 0.0.65535.65535 against ">=0.1" gives
  // 1 because 0 < 1 in the second part, while 65535.0.0.0 against ">1.0" gives 2.
  const VersionCase cases[] = {
      {{6, 0, 0, 0}, ">=6.0", 2},       {{7, 1, 0, 0}, ">=6.0", 2},     {{5, 9, 9, 9}, ">=6.0", 1},
      {{6, 0, 1, 2}, "6.0.1.2", 2},     {{6, 0, 1, 3}, "6.0.1.2", 1},   {{6, 0, 1, 1}, "6.0.1.2", 1},
      {{6, 0, 0, 0}, ">6.0", 1},        {{6, 0, 0, 1}, ">6.0", 2},      {{1, 9, 0, 0}, "<2", 2},
      {{2, 0, 0, 0}, "<2", 1},          {{1, 2, 3, 4}, "<=1.2.3.4", 2}, {{1, 2, 3, 5}, "<=1.2.3.4", 1},
      {{6, 0, 0, 0}, "v6.0", 2},        // any other leading text means equal
      {{0, 0, 65535, 65535}, ">=0.1", 1},  // high halves first, unsigned
      {{65535, 0, 0, 0}, ">1.0", 2},    {{6, 0, 0, 0}, "no digits", 1},
  };
  for (const VersionCase& c : cases) {
    // Every case rewrites the same file, so each check sees only its own version.
    WriteVersionedFile(u"C:\\Bank\\control.dll", c.file[0], c.file[1], c.file[2], c.file[3]);
    EXPECT_EQ(VerifyFile(Entry("", {{"version", c.wanted}}), u"C:\\Bank\\control.dll"), c.expected)
        << c.wanted << " against " << c.file[0] << "." << c.file[1] << "." << c.file[2] << "." << c.file[3];
  }
}

TEST(VerifyFile, AcceptsADigestAnywhereInTheAttributeAndFailsWhatItCannotRead) {
  TempMachine machine;
  const std::filesystem::path file = machine.DriveC("Bank/data.bin");
  WriteFileText(file, "bank data");
  const std::string md5 = Util::Md5Hex("bank data");
  const std::string sha1 = Util::Sha1Hex("bank data");
  std::string upperMd5 = md5;
  // An upper-case copy of the MD5, listed after another digest, shows that any digest in the comma
  // list may match and that case is ignored.
  for (char& c : upperMd5) c = static_cast<char>(toupper(c));
  std::filesystem::create_directories(machine.DriveC("Bank/folder"));
  // The socket exists and is no folder but cannot be read, so digest checks on it expect -2, not a
  // mismatch.
  const UnreadableFile unreadable(machine.DriveC("Bank/socket"));

  // Results: 2 passes, 1 is a digest mismatch, and -2 covers a missing file, a folder, an
  // unreadable file, or a version asked of a file without a version block.
  const struct {
    const char* path;
    Attributes attributes;
    int32_t expected;
  } cases[] = {
      {"C:\\Bank\\data.bin", {}, 2},
      {"C:\\Bank\\data.bin", {{"md5", "00000000000000000000000000000000," + upperMd5}}, 2},
      {"C:\\Bank\\data.bin", {{"md5", "00000000000000000000000000000000"}}, 1},
      {"C:\\Bank\\data.bin", {{"md5", md5}, {"sha1", sha1}}, 2},
      {"C:\\Bank\\data.bin", {{"md5", md5}, {"sha1", "ffff"}}, 1},
      {"C:\\Bank\\data.bin", {{"version", ">=1.0"}}, -2},  // no version block
      {"C:\\Bank\\missing.bin", {}, -2},
      {"C:\\Bank\\folder", {}, -2},
      {"C:\\Bank\\socket", {{"md5", md5}}, -2},
      {"C:\\Bank\\socket", {{"sha1", sha1}}, -2},
  };
  for (const auto& c : cases) {
    Config::ConfigEntry entry;
    // A fresh entry per case keeps attributes from leaking between cases.
    for (const auto& [name, value] : c.attributes) entry.attributes.Set(name, value);
    EXPECT_EQ(VerifyFile(entry, Platform::ToUtf16(c.path)), c.expected) << c.path;
  }
}

TEST(BitRules, SkipOn32BitWindows) {
  // The reason given is that the tests' prefix is 64-bit Windows, so a win7-x86 machine is only
  // set up elsewhere.
  KESTRILON_SKIP_ON_WINDOWS("the tests' prefix is 64-bit Windows");
  TempMachine machine("win7-x86");
  // On 32-bit Windows any bit attribute skips the entry, even "64", while an entry without one is
  // kept.
  EXPECT_TRUE(IsSkippedOn32Bit(Entry("", {{"bit", "32"}})));
  EXPECT_TRUE(IsSkippedOn32Bit(Entry("", {{"bit", "64"}})));
  EXPECT_FALSE(IsSkippedOn32Bit(Entry("")));
  const Wow64View view(Entry("", {{"bit", "64"}}));
  EXPECT_FALSE(view.Uses64BitView());
  // With no 64-bit view, the registry access mask is passed back unchanged.
  EXPECT_EQ(view.RegistryAccess(Platform::KEY_READ), Platform::KEY_READ);
}

// The 64-bit view of an entry switches the thread's redirection off only while a NativeFiles scope
// lives (around a call on a file), and an inner scope leaves it as it found it.
TEST(BitRules, SwitchTo64BitViewForBit64On64BitWindows) {
  TempMachine machine("win10-x64");
  // On 64-bit Windows, "bit" set to 32 no longer skips the entry.
  EXPECT_FALSE(IsSkippedOn32Bit(Entry("", {{"bit", "32"}})));
  {
    const Wow64View view(Entry("", {{"bit", "64"}}));
    EXPECT_TRUE(view.Uses64BitView());
    // Only the 64-bit view adds KEY_WOW64_64KEY to the requested access.
    EXPECT_EQ(view.RegistryAccess(Platform::KEY_READ), Platform::KEY_READ | Platform::KEY_WOW64_64KEY);
    EXPECT_FALSE(Platform::IsFsRedirectionDisabled()) << "the view alone leaves the thread as it is";
    {
      const auto native = view.NativeFiles();
      EXPECT_TRUE(Platform::IsFsRedirectionDisabled());
      {
        // When this inner scope ends, redirection must stay off, since the outer scope still
        // lives.
        const auto nested = view.NativeFiles();
      }
      EXPECT_TRUE(Platform::IsFsRedirectionDisabled()) << "an inner scope restores what it found";
    }
    EXPECT_FALSE(Platform::IsFsRedirectionDisabled());
  }
  // Only the exact text "64" picks the view: "1" and "64 " with a trailing space do not, and
  // NativeFiles then leaves redirection on.
  for (const char* bit : {"32", "1", "64 "}) {
    const Wow64View view(Entry("", {{"bit", bit}}));
    EXPECT_FALSE(view.Uses64BitView()) << bit;
    const auto native = view.NativeFiles();
    EXPECT_FALSE(Platform::IsFsRedirectionDisabled()) << bit;
  }
}

int installCalls = 0;
void CountingCallback(const Network::DownloadProgress&) { ++installCalls; }

TEST(ProgressHooks, HonourOnlyRegisteredCallbacksNamedByIdentifier) {
  // The callback must be registered under its identifier before an entry can name it.
  RegisterProgressCallback(ProgressCallbackId::Install, &CountingCallback);
  Config::ConfigEntry entry = Entry("installer.exe");
  EXPECT_EQ(GetProgressHook(entry).callback, nullptr) << "no keys: no progress";

  // Stores identifier Install and user data 7 on the entry; GetProgressHook resolves them back to
  // the registered function.
  SetProgressHook(entry, ProgressCallbackId::Install, 7);
  ProgressHook hook = GetProgressHook(entry);
  ASSERT_EQ(hook.callback, &CountingCallback);
  EXPECT_EQ(hook.userData, 7u);
  Network::DownloadJob job;
  // ApplyProgressHook copies the resolved callback and user data into the download job.
  ApplyProgressHook(entry, job);
  ASSERT_TRUE(job.callback);
  job.callback(Network::DownloadProgress{});
  EXPECT_EQ(installCalls, 1);
  EXPECT_EQ(job.userData, 7u);

  // A code address written as text, an unregistered identifier or malformed numbers call nothing.
  const std::pair<std::string, std::string> keys[] = {
      {std::to_string(reinterpret_cast<uintptr_t>(&CountingCallback)), "0"},
      {"2", "0"}, {"0", "0"}, {"1x", "0"}, {" 1", "0"}, {"1", "-1"}, {"1", "4294967296"}, {"1", ""},
  };
  // Each pair is the notify identifier text and the user data text; "4294967296" is one past the
  // largest 32-bit unsigned value.
  for (const auto& [notify, para] : keys) {
    Config::ConfigEntry bad = Entry("installer.exe");
    bad.attributes.Set(Config::kDownloadNotifyKey, notify);
    bad.attributes.Set(Config::kParaKey, para);
    EXPECT_EQ(GetProgressHook(bad).callback, nullptr) << notify << " / " << para;
    Network::DownloadJob badJob;
    ApplyProgressHook(bad, badJob);
    EXPECT_FALSE(badJob.callback) << notify;
  }
  // Registering nullptr removes the callback, so even the previously valid entry now resolves to
  // none.
  RegisterProgressCallback(ProgressCallbackId::Install, nullptr);
  EXPECT_EQ(GetProgressHook(entry).callback, nullptr) << "a removed callback is not called";
}

}  // namespace
}  // namespace Kestrilon::Testing
