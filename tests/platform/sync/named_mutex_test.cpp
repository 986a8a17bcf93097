// Named mutexes: one holder at a time, across objects and processes, released when the holder dies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/status.h"
#include "platform/sync/sync.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace Kestrilon::Platform {
namespace {

class NamedMutexTest : public ::testing::Test {
 protected:
  Testing::TempDir runtime_{"kestrilon-runtime"};
  void SetUp() override { environment_.Set("XDG_RUNTIME_DIR", runtime_.Path().c_str()); }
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
  EXPECT_EQ(NamedMutex::LockFilePath(name_), runtime_.Path() / name_);
}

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

}  // namespace
}  // namespace Kestrilon::Platform
