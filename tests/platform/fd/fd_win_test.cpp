// The descriptor owner and the calls on files, over the C runtime's descriptors and Win32 handles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd/fd.h"
#include "support/temp_dir.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;
using Testing::TempDir;

bool IsOpenDescriptor(int fd) { return ::_get_osfhandle(fd) != -1; }

struct TestPipe {
  UniqueFd read, write;
  TestPipe() {
    int fds[2];
    if (::_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0) {
      read.Reset(fds[0]);
      write.Reset(fds[1]);
    }
  }
};

std::string Contents(const fs::path& file) {
  std::string text(64, '\0');
  UniqueFd fd = OpenForReading(file);
  text.resize(ReadFully(fd.Get(), text.data(), text.size()));
  return text;
}

TEST(UniqueFd, ClosesOnceAndHandsOverOwnership) {
  TestPipe pipe;
  ASSERT_TRUE(pipe.read.IsOpen());
  const int fd = pipe.read.Get();
  UniqueFd second(std::move(pipe.read));
  EXPECT_FALSE(pipe.read.IsOpen());
  UniqueFd third;
  third = std::move(second);
  EXPECT_TRUE(IsOpenDescriptor(fd));
  EXPECT_EQ(third.Close(), 0);
  EXPECT_FALSE(IsOpenDescriptor(fd));
  EXPECT_EQ(third.Close(), 0);
}

// Far more than the pipe holds, in small reads: every byte arrives in order; then the reader's end is
// gone and the writer hears of it.
TEST(WriteAllAndReadFully, CarryEverythingThroughAPipeAndReportABrokenOne) {
  TestPipe pipe;
  std::string sent(4 * 1024 * 1024, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 % 251);
  int writeError = -1;
  std::thread writer([&] {
    writeError = WriteAll(pipe.write.Get(), sent);
    pipe.write.Reset();
  });
  std::string received(sent.size() + 16, '\0');
  size_t got = 0;
  int readError = -1;
  while (got < received.size()) {
    const size_t step = std::min<size_t>(4096, received.size() - got);
    const size_t n = ReadFully(pipe.read.Get(), received.data() + got, step, &readError);
    got += n;
    if (n < step) break;
  }
  writer.join();
  EXPECT_EQ(writeError, 0);
  EXPECT_EQ(readError, 0);
  ASSERT_EQ(got, sent.size());
  EXPECT_TRUE(received.compare(0, got, sent) == 0);

  TestPipe broken;
  broken.read.Reset();
  EXPECT_EQ(WriteAll(broken.write.Get(), "x"), EPIPE);
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
}

TEST(OpenForWriting, ReplacesOverwritesOrAppendsAndKeepsTheReadOffsetOfReadFullyAt) {
  TempDir dir;
  const fs::path file = dir / "file";
  const auto write = [&](WriteMode mode, std::string_view text) {
    UniqueFd fd = OpenForWriting(file, mode);
    ASSERT_TRUE(fd.IsOpen());
    EXPECT_EQ(WriteAll(fd.Get(), text), 0);
    EXPECT_EQ(SyncToDisk(fd.Get()), 0);
  };
  write(WriteMode::Replace, "first line\n");
  EXPECT_EQ(Contents(file), "first line\n");
  write(WriteMode::Overwrite, "FIRST");
  EXPECT_EQ(Contents(file), "FIRST line\n");
  write(WriteMode::Append, "second\n");
  EXPECT_EQ(Contents(file), "FIRST line\nsecond\n");
  write(WriteMode::Replace, "0123456789");
  EXPECT_EQ(Contents(file), "0123456789");

  {
    UniqueFd reader = OpenForReading(file);
    char first = 0, part[4] = {};
    ASSERT_EQ(ReadFully(reader.Get(), &first, 1), 1u);
    EXPECT_TRUE(ReadFullyAt(reader.Get(), 3, part, 4));
    EXPECT_EQ(std::string(part, 4), "3456");
    EXPECT_FALSE(ReadFullyAt(reader.Get(), 8, part, 4));  // only two bytes are there
    ASSERT_EQ(ReadFully(reader.Get(), &first, 1), 1u);
    EXPECT_EQ(first, '1');  // the descriptor reads on where it was
    EXPECT_EQ(FileSize(reader.Get()), 10);
  }

  UniqueFd fd = OpenForWriting(file, WriteMode::Overwrite);
  EXPECT_EQ(TruncateTo(fd.Get(), 1), 0);
  OpenFileStatus status;
  ASSERT_EQ(StatOpenFile(fd.Get(), status), 0);
  EXPECT_TRUE(status.regular);
  EXPECT_FALSE(status.folder);
  EXPECT_EQ(status.size, 1u);
  fd.Reset();
  EXPECT_TRUE(WriteFileAtomically(file, "whole"));
  EXPECT_EQ(Contents(file), "whole");
  EXPECT_FALSE(fs::exists(dir / ("file.tmp-" + std::to_string(::_getpid()))));

  EXPECT_FALSE(OpenForReading(dir / "missing").IsOpen());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(OpenForWriting(dir / "no-folder" / "file", WriteMode::Replace).IsOpen());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(WriteFileAtomically(dir / "no-folder" / "file", "x"));
}

// Devices have no length to cut and no attributes to look at: the null device (by its short name, its
// device path, any letter case) opens in every mode, takes what is written, and is no plain file.
TEST(OpenForWriting, OpensTheNullDeviceInEveryMode) {
  for (const fs::path& device : {fs::path(L"NUL"), fs::path(L"nul"), fs::path(L"\\\\.\\NUL")}) {
    for (const WriteMode mode : {WriteMode::Replace, WriteMode::Overwrite, WriteMode::Append}) {
      SCOPED_TRACE(device.string() + " mode " + std::to_string(static_cast<int>(mode)));
      UniqueFd fd = OpenForWriting(device, mode);
      ASSERT_TRUE(fd.IsOpen()) << "errno " << errno;
      EXPECT_EQ(WriteAll(fd.Get(), std::string(100'000, 'x')), 0);
      OpenFileStatus status;
      ASSERT_EQ(StatOpenFile(fd.Get(), status), 0);
      EXPECT_FALSE(status.regular);
      EXPECT_FALSE(status.folder);
      EXPECT_EQ(fd.Close(), 0);
    }
  }
  // Refusing a link does not refuse a device.
  EXPECT_TRUE(OpenForWriting(L"NUL", WriteMode::Replace, 0644, false).IsOpen());
}

// The owner's write bit is the read-only attribute: a file created without it cannot be written, and
// the access check says so before anyone tries.
TEST(FileRights, ReadOnlyFilesAndCreatableFolders) {
  TempDir dir;
  const fs::path locked = dir / "locked";
  ASSERT_TRUE(OpenForWriting(locked, WriteMode::Replace, 0444).IsOpen());
  EXPECT_EQ(CheckWriteAccess(locked), EACCES);
  ASSERT_TRUE(ReadFileOwnership(locked));
  EXPECT_EQ(ReadFileOwnership(locked)->mode & 0200, 0u);

  const fs::path open = dir / "open";
  ASSERT_TRUE(OpenForWriting(open, WriteMode::Replace).IsOpen());
  EXPECT_EQ(CheckWriteAccess(open), 0);
  EXPECT_NE(ReadFileOwnership(open)->mode & 0200, 0u);
  EXPECT_EQ(CheckWriteAccess(dir / "missing"), ENOENT);
  EXPECT_FALSE(ReadFileOwnership(dir / "missing"));

  // A replacement of a read-only file is read-only too.
  UniqueFd replacement = OpenForWriting(dir / "replacement", WriteMode::Replace);
  TakeOwnership(replacement.Get(), *ReadFileOwnership(locked));
  replacement.Reset();
  EXPECT_EQ(CheckWriteAccess(dir / "replacement"), EACCES);

  EXPECT_TRUE(MayCreateFilesIn(dir.Path()));
  EXPECT_FALSE(MayCreateFilesIn(dir / "missing"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 3);  // no probe left
  fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(dir / "replacement", fs::perms::owner_write, fs::perm_options::add);
}

TEST(WaitUntilReadable, NamesTheReadyDescriptorsAndTimesOut) {
  TestPipe first, second;
  EXPECT_EQ(WaitUntilReadable({first.read.Get(), second.read.Get()}, 10), (std::vector<bool>{false, false}));
  ASSERT_EQ(WriteAll(second.write.Get(), "x"), 0);
  EXPECT_EQ(WaitUntilReadable({first.read.Get(), second.read.Get()}, -1), (std::vector<bool>{false, true}));
  char byte = 0;
  EXPECT_EQ(ReadSome(second.read.Get(), &byte, 1), 1);
  first.write.Reset();  // an ended input counts as ready: the read then sees its end
  EXPECT_EQ(WaitUntilReadable({first.read.Get(), second.read.Get()}, -1), (std::vector<bool>{true, false}));
  EXPECT_EQ(ReadSome(first.read.Get(), &byte, 1), 0);
  EXPECT_TRUE(WaitUntilReadable({}, 1).empty());
}

}  // namespace
}  // namespace Kestrilon::Platform
