// The descriptor owner and the reads and writes that carry on after interruptions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/fd/fd.h"

namespace Kestrilon::Platform {
namespace {

bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceAndHandsOverOwnership) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  UniqueFd first(fds[0]);
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  EXPECT_EQ(second.Get(), fds[0]);
  UniqueFd third;
  third = std::move(second);
  EXPECT_TRUE(IsOpenDescriptor(fds[0]));
  EXPECT_EQ(third.Close(), 0);
  EXPECT_FALSE(IsOpenDescriptor(fds[0]));
  EXPECT_EQ(third.Close(), 0);  // nothing held: nothing closed twice
  {
    UniqueFd scoped(::dup(STDERR_FILENO));
    ASSERT_TRUE(scoped.IsOpen());
    const int released = scoped.Release();
    EXPECT_TRUE(IsOpenDescriptor(released));
    ::close(released);
  }
}

// A signal whose handler does not restart system calls interrupts the blocked writes and reads; every
// byte still arrives, in order.
TEST(WriteAllAndReadFully, CarryOnAfterInterruptions) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  action.sa_flags = 0;  // no SA_RESTART: a blocked write or read fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  std::string sent(4 * 1024 * 1024, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 % 251);

  std::atomic<bool> done{false};
  int writeError = -1;
  std::thread writer([&] {
    writeError = WriteAll(writeEnd.Get(), sent);
    writeEnd.Reset();
  });
  const pthread_t writerThread = writer.native_handle();
  const pthread_t readerThread = ::pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      ::pthread_kill(writerThread, SIGUSR1);
      ::pthread_kill(readerThread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::string received(sent.size() + 16, '\0');
  int readError = -1;
  size_t got = 0;
  while (got < received.size()) {  // small reads, so that many of them block and get interrupted
    const size_t step = std::min<size_t>(4096, received.size() - got);
    const size_t n = ReadFully(readEnd.Get(), received.data() + got, step, &readError);
    got += n;
    if (n < step) break;  // the end
  }
  done = true;
  interrupter.join();
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(writeError, 0);
  EXPECT_EQ(readError, 0);
  ASSERT_EQ(got, sent.size());
  EXPECT_TRUE(received.compare(0, got, sent) == 0);
}

TEST(WriteAll, ReportsTheFailingWrite) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  readEnd.Reset();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  EXPECT_EQ(WriteAll(writeEnd.Get(), "x"), EPIPE);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
}

TEST(ReadFullyAt, ReadsAtAnOffsetWithoutMovingTheDescriptor) {
  char name[] = "/tmp/kestrilon-fd-XXXXXX";
  UniqueFd file(::mkstemp(name));
  ASSERT_TRUE(file.IsOpen());
  ::unlink(name);
  ASSERT_EQ(WriteAll(file.Get(), "0123456789"), 0);
  char part[4] = {};
  EXPECT_TRUE(ReadFullyAt(file.Get(), 3, part, 4));
  EXPECT_EQ(std::string(part, 4), "3456");
  EXPECT_FALSE(ReadFullyAt(file.Get(), 8, part, 4));  // only two bytes are there
  EXPECT_EQ(::lseek(file.Get(), 0, SEEK_CUR), 10);
}

}  // namespace
}  // namespace Kestrilon::Platform
