// Named mutexes: one holder at a time, across objects and processes, released when the holder dies.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include "platform/fs/fs.h"
#endif
#include "platform/status.h"
#include "platform/sync/sync.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace Kestrilon::Platform {
namespace {

class NamedMutexTest : public ::testing::Test {
 protected:
  Testing::TempDir runtime_{"kestrilon-runtime"};
  void SetUp() override { environment_.Set("XDG_RUNTIME_DIR", runtime_.Path().string().c_str()); }
  Testing::ScopedEnvironment environment_;
  const std::string name_ = "kestrilon-test-mutex";
};

TEST_F(NamedMutexTest, OneHolderAtATime) {
  NamedMutex first, second;
  EXPECT_EQ(first.Create(name_), ERROR_SUCCESS);
  EXPECT_TRUE(first.IsHeld());
  EXPECT_EQ(second.Create(name_), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(second.IsHeld());
  NamedMutex other;
  EXPECT_EQ(other.Create(name_ + "-other"), ERROR_SUCCESS);  // another name is another mutex
  first.Close();
  EXPECT_EQ(second.Create(name_), ERROR_SUCCESS);
#ifndef _WIN32
  EXPECT_EQ(NamedMutex::LockFilePath(name_), runtime_.Path() / name_);
#endif
}

#ifdef _WIN32
bool WaitForFile(const std::filesystem::path& path) {
  for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(path);
}

// The text of a file another process renames into place. For a moment after the rename the renaming
// handle can still be open under Wine, and a reader then gets nothing: read until the text arrives.
std::string WaitForText(const std::filesystem::path& path) {
  std::string text;
  for (int i = 0; i < 3000 && text.empty(); ++i) {
    if (std::filesystem::exists(path)) text = Testing::ReadFileText(path);
    if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

// The other process of ReleasedWhenTheHoldingProcessDies (this program started again): takes the mutex,
// says whether it got it, and ends without letting it go once told to.
TEST(NamedMutexHolder, HoldsTheMutexUntilItsProcessEnds) {
  const char* name = std::getenv("KESTRILON_TEST_MUTEX");
  const char* folder = std::getenv("KESTRILON_TEST_MUTEX_FOLDER");
  if (!name || !folder) GTEST_SKIP() << "the other process of ReleasedWhenTheHoldingProcessDies";
  NamedMutex held;
  const std::filesystem::path dir(folder);
  Testing::WriteFileText(dir / "answer.tmp", held.Create(name) == ERROR_SUCCESS ? "y" : "n");
  std::filesystem::rename(dir / "answer.tmp", dir / "answer");
  WaitForFile(dir / "end");
  std::_Exit(0);  // no destructor runs: the system takes the mutex back
}

TEST_F(NamedMutexTest, ReleasedWhenTheHoldingProcessDies) {
  environment_.Set("KESTRILON_TEST_MUTEX", name_.c_str());
  environment_.Set("KESTRILON_TEST_MUTEX_FOLDER", runtime_.Path().string().c_str());
  const std::wstring self = ModuleFileName().native();
  const std::wstring quoted = L"\"" + self + L"\"";  // the C runtime joins the arguments with spaces
  const intptr_t child = ::_wspawnl(_P_NOWAIT, self.c_str(), quoted.c_str(), L"--gtest_filter=NamedMutexHolder.*",
                                    static_cast<wchar_t*>(nullptr));
  ASSERT_NE(child, -1);
  ASSERT_EQ(WaitForText(runtime_.Path() / "answer"), "y");
  NamedMutex mine;
  EXPECT_EQ(mine.Create(name_), ERROR_ALREADY_EXISTS);
  Testing::WriteFileText(runtime_.Path() / "end", "");
  int status = 0;
  ::_cwait(&status, child, _WAIT_CHILD);
  EXPECT_EQ(mine.Create(name_), ERROR_SUCCESS);
}
#else
TEST_F(NamedMutexTest, ReleasedWhenTheHoldingProcessDies) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    NamedMutex held;
    const char answer = held.Create(name_) == ERROR_SUCCESS ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    ::pause();  // killed below, holding the mutex
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
  NamedMutex mine;
  EXPECT_EQ(mine.Create(name_), ERROR_ALREADY_EXISTS);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(mine.Create(name_), ERROR_SUCCESS);
}

TEST_F(NamedMutexTest, AnUnusableLockFolderIsAnError) {
  const std::string missing = (runtime_.Path() / "missing" / "folder").string();
  environment_.Set("XDG_RUNTIME_DIR", missing.c_str());
  NamedMutex mutex;
  EXPECT_EQ(mutex.Create(name_), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(mutex.IsHeld());
}
#endif

}  // namespace
}  // namespace Kestrilon::Platform
