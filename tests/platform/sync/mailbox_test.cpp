// Mailboxes: a message posted to a folder reaches every open mailbox there, once; a mailbox whose
// process died without closing it is removed by the next post.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "platform/sync/sync.h"
#include "support/temp_dir.h"

namespace Kestrilon::Platform {
namespace {

struct Message {
  uint64_t first;
  int64_t second;
};

size_t CountEntries(const std::filesystem::path& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.exists() ? 1 : 0;
  return count;
}

TEST(Mailbox, EveryOpenMailboxReceivesEachPostOnce) {
  Testing::TempDir runtime{"kestrilon-mailbox"};
  const std::filesystem::path folder = runtime.Path() / "mailboxes";
  Mailbox first, second;
  ASSERT_TRUE(first.Open(folder));
  ASSERT_TRUE(second.Open(folder));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);  // only the user reaches the mailboxes

  const Message sent{0x1234, -7};
  EXPECT_EQ(PostToEveryMailbox(folder, &sent, sizeof sent), 2);
  for (Mailbox* mailbox : {&first, &second}) {
    Message received{};
    ASSERT_TRUE(mailbox->Receive(&received, sizeof received));
    EXPECT_EQ(received.first, sent.first);
    EXPECT_EQ(received.second, sent.second);
    EXPECT_FALSE(mailbox->Receive(&received, sizeof received));  // nothing more waits, and no wait
  }
  const uint32_t shortMessage = 1;  // a message of another size is not taken for one
  EXPECT_EQ(PostToEveryMailbox(folder, &shortMessage, sizeof shortMessage), 2);
  Message received{};
  EXPECT_FALSE(first.Receive(&received, sizeof received));
}

TEST(Mailbox, ClosedOnesGoAndThoseOfDeadProcessesAreRemovedByAPost) {
  Testing::TempDir runtime{"kestrilon-mailbox"};
  const std::filesystem::path folder = runtime.Path() / "mailboxes";
  {
    Mailbox closed;
    ASSERT_TRUE(closed.Open(folder));
  }
  EXPECT_EQ(CountEntries(folder), 0u);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* leaked = new Mailbox;  // never closed: the process ends without removing its socket
    ::_exit(leaked->Open(folder) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(CountEntries(folder), 1u);

  Mailbox live;
  ASSERT_TRUE(live.Open(folder));
  const Message sent{1, 2};
  EXPECT_EQ(PostToEveryMailbox(folder, &sent, sizeof sent), 1);
  EXPECT_EQ(CountEntries(folder), 1u);  // only the live one is left
  EXPECT_EQ(PostToEveryMailbox(runtime.Path() / "missing", &sent, sizeof sent), 0);
}

}  // namespace
}  // namespace Kestrilon::Platform
