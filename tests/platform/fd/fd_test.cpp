// The descriptor owner and the reads and writes that carry on after interruptions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd/fd.h"

namespace Kestrilon::Platform {
namespace {

// fcntl with F_GETFD returns -1 for a number the process no longer has open, so this asks whether
// a descriptor is open without changing it.
bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceAndHandsOverOwnership) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  // Only the read end is owned from here on; the write end was closed just above.
  UniqueFd first(fds[0]);
  // The move leaves the source empty, so the descriptor has one owner and is closed once.
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  EXPECT_EQ(second.Get(), fds[0]);
  UniqueFd third;
  third = std::move(second);
  // Moving into an empty owner closes nothing, so the descriptor is still open at this point.
  EXPECT_TRUE(IsOpenDescriptor(fds[0]));
  EXPECT_EQ(third.Close(), 0);
  EXPECT_FALSE(IsOpenDescriptor(fds[0]));
  EXPECT_EQ(third.Close(), 0);  // nothing held: nothing closed twice
  {
    // dup gives a fresh number, so closing it by hand below leaves the test's standard error open.
    UniqueFd scoped(::dup(STDERR_FILENO));
    ASSERT_TRUE(scoped.IsOpen());
    // Release hands the number back without closing it, so the owner closes nothing when the scope
    // ends.
    const int released = scoped.Release();
    EXPECT_TRUE(IsOpenDescriptor(released));
    ::close(released);
  }
}

// A signal whose handler does not restart system calls interrupts the blocked writes and reads; every
// byte still arrives, in order.
TEST(WriteAllAndReadFully, CarryOnAfterInterruptions) {
  struct sigaction action {};
  // The handler does nothing; it is installed only so the signal interrupts blocked calls instead
  // of terminating the process.
  action.sa_handler = [](int) {};
  action.sa_flags = 0;  // no SA_RESTART: a blocked write or read fails with EINTR
  struct sigaction previous {};
  // The old disposition is saved and put back only after the interrupter has stopped, since a
  // SIGUSR1 arriving under the default action would end the process.
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  // 4 MiB is far more than a pipe holds, so the writer blocks many times and gets interrupted
  // while blocked.
  std::string sent(4 * 1024 * 1024, '\0');
  // 251 does not divide 4096, so chunks start at different points of the pattern: byte 0 is 0,
  // byte 4096 is 80*131 % 251 = 189. A lost, repeated or swapped chunk therefore fails the
  // comparison.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 % 251);

  std::atomic<bool> done{false};
  int writeError = -1;
  std::thread writer([&] {
    writeError = WriteAll(writeEnd.Get(), sent);
    // Closing the write end is what lets the reader see the end of input; without it the last read
    // would block for ever.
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
  // The 16 spare bytes make the last request longer than what is left: after 1024 full reads of
  // 4096, step is 16, ReadFully returns 0 at the end, and the loop stops.
  std::string received(sent.size() + 16, '\0');
  int readError = -1;
  size_t got = 0;
  while (got < received.size()) {  // small reads, so that many of them block and get interrupted
    const size_t step = std::min<size_t>(4096, received.size() - got);
    const size_t n = ReadFully(readEnd.Get(), received.data() + got, step, &readError);
    got += n;
    if (n < step) break;  // the end
  }
  // The interrupter is stopped before the writer is joined and before the handler is restored.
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
  // With SIGPIPE ignored, a write to a pipe with no reader fails with EPIPE instead of the signal
  // ending the process.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  EXPECT_EQ(WriteAll(writeEnd.Get(), "x"), EPIPE);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
}

TEST(ReadFullyAt, ReadsAtAnOffsetWithoutMovingTheDescriptor) {
  // mkstemp rewrites the X's in place, so the name must be a writable array.
  char name[] = "/tmp/kestrilon-fd-XXXXXX";
  UniqueFd file(::mkstemp(name));
  ASSERT_TRUE(file.IsOpen());
  ::unlink(name);
  ASSERT_EQ(WriteAll(file.Get(), "0123456789"), 0);
  char part[4] = {};
  // The write left the offset at 10; reading at offset 3 still yields bytes 3 to 6.
  EXPECT_TRUE(ReadFullyAt(file.Get(), 3, part, 4));
  EXPECT_EQ(std::string(part, 4), "3456");
  EXPECT_FALSE(ReadFullyAt(file.Get(), 8, part, 4));  // only two bytes are there
  // Neither positioned read moved the offset, which is still where the write left it.
  EXPECT_EQ(::lseek(file.Get(), 0, SEEK_CUR), 10);
}

TEST(OpenForWriting, ReplacesOverwritesOrAppendsAndRefusesALinkWhenAsked) {
  char folderTemplate[] = "/tmp/kestrilon-fd-XXXXXX";
  ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
  const std::filesystem::path folder = folderTemplate;
  const std::filesystem::path file = folder / "file";
  // An ASSERT inside this lambda returns only from the lambda, so the test goes on after a failed
  // open.
  const auto write = [&](WriteMode mode, std::string_view text) {
    UniqueFd fd = OpenForWriting(file, mode);
    ASSERT_TRUE(fd.IsOpen());
    EXPECT_EQ(WriteAll(fd.Get(), text), 0);
    EXPECT_EQ(SyncToDisk(fd.Get()), 0);
  };
  const auto contents = [&] {
    // 64 bytes hold every text written here; the string is then cut to the count actually read.
    std::string text(64, '\0');
    UniqueFd fd = OpenForReading(file);
    text.resize(ReadFully(fd.Get(), text.data(), text.size()));
    return text;
  };
  write(WriteMode::Replace, "first line\n");
  EXPECT_EQ(contents(), "first line\n");
  write(WriteMode::Overwrite, "FIRST");
  // Overwrite keeps the old length and writes from the start, so "FIRST" replaces only the first
  // five bytes.
  EXPECT_EQ(contents(), "FIRST line\n");
  write(WriteMode::Append, "second\n");
  EXPECT_EQ(contents(), "FIRST line\nsecond\n");
  write(WriteMode::Replace, "new");
  // Replace cuts the file to nothing first, so none of the 18 earlier bytes remain.
  EXPECT_EQ(contents(), "new");

  UniqueFd fd = OpenForWriting(file, WriteMode::Overwrite);
  // The file held "new"; cutting it to 1 byte leaves the size checked below.
  EXPECT_EQ(TruncateTo(fd.Get(), 1), 0);
  OpenFileStatus status;
  ASSERT_EQ(StatOpenFile(fd.Get(), status), 0);
  EXPECT_TRUE(status.regular);
  EXPECT_FALSE(status.folder);
  EXPECT_EQ(status.size, 1u);

  const std::filesystem::path link = folder / "link";
  std::filesystem::create_symlink(file, link);
  // With its last argument false the open refuses a final symbolic link, failing with ELOOP; by
  // default (next check) the link is followed.
  EXPECT_FALSE(OpenForWriting(link, WriteMode::Replace, 0644, false).IsOpen());
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(OpenForWriting(link, WriteMode::Append).IsOpen());
  std::filesystem::remove_all(folder);
}

TEST(WaitUntilReadable, NamesTheReadyDescriptorsAndTimesOut) {
  int first[2], second[2];
  ASSERT_EQ(::pipe(first), 0);
  ASSERT_EQ(::pipe(second), 0);
  UniqueFd firstRead(first[0]), firstWrite(first[1]), secondRead(second[0]), secondWrite(second[1]);
  // Nothing has been written, so the 10 ms wait times out with both false.
  EXPECT_EQ(WaitUntilReadable({firstRead.Get(), secondRead.Get()}, 10), (std::vector<bool>{false, false}));
  ASSERT_EQ(WriteAll(secondWrite.Get(), "x"), 0);
  // A timeout of -1 waits without limit; here it returns as soon as the second pipe has a byte.
  EXPECT_EQ(WaitUntilReadable({firstRead.Get(), secondRead.Get()}, -1), (std::vector<bool>{false, true}));
  char byte = 0;
  EXPECT_EQ(ReadSome(secondRead.Get(), &byte, 1), 1);
  firstWrite.Reset();  // an ended input counts as ready: the read then sees its end
  EXPECT_EQ(WaitUntilReadable({firstRead.Get(), secondRead.Get()}, -1), (std::vector<bool>{true, false}));
  EXPECT_EQ(ReadSome(firstRead.Get(), &byte, 1), 0);
  // An empty list gives an empty answer rather than waiting.
  EXPECT_TRUE(WaitUntilReadable({}, 1).empty());
}

}  // namespace
}  // namespace Kestrilon::Platform
