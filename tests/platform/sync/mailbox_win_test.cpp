// Mailboxes on Windows: a message posted to a folder reaches every open mailbox there, once; the name a
// process that died left in the folder is removed by the next post.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/fd/fd.h"
#include "platform/sync/sync.h"
#include "support/temp_dir.h"

namespace Kestrilon::Platform {
namespace {

struct Message {
  uint64_t first;
  int64_t second;
};

size_t CountEntries(const std::filesystem::path& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(Mailbox, EveryOpenMailboxReceivesEachPostOnce) {
  Testing::TempDir runtime{"kestrilon-mailbox"};
  const std::filesystem::path folder = runtime.Path() / "mailboxes";
  Mailbox first, second;
  ASSERT_TRUE(first.Open(folder));
  ASSERT_TRUE(second.Open(folder));
  EXPECT_EQ(WaitUntilReadable({first.Fd(), second.Fd()}, 10), (std::vector<bool>{false, false}));

  const Message sent{0x1234, -7};
  EXPECT_EQ(PostToEveryMailbox(folder, &sent, sizeof sent), 2);
  EXPECT_EQ(WaitUntilReadable({first.Fd(), second.Fd()}, -1), (std::vector<bool>{true, true}));
  for (Mailbox* mailbox : {&first, &second}) {
    Message received{};
    ASSERT_TRUE(mailbox->Receive(&received, sizeof received));
    EXPECT_EQ(received.first, sent.first);
    EXPECT_EQ(received.second, sent.second);
    EXPECT_FALSE(mailbox->Receive(&received, sizeof received));  // nothing more waits, and no wait
  }
  // A message of another size is not taken for one, and does not hold up the next.
  const uint32_t shortMessage = 1;
  EXPECT_EQ(PostToEveryMailbox(folder, &shortMessage, sizeof shortMessage), 2);
  EXPECT_EQ(PostToEveryMailbox(folder, &sent, sizeof sent), 2);
  Message received{};
  EXPECT_FALSE(first.Receive(&received, sizeof received));
  EXPECT_TRUE(first.Receive(&received, sizeof received));
}

TEST(Mailbox, ClosedOnesGoAndThoseOfDeadProcessesAreRemovedByAPost) {
  Testing::TempDir runtime{"kestrilon-mailbox"};
  const std::filesystem::path folder = runtime.Path() / "mailboxes";
  {
    Mailbox closed;
    ASSERT_TRUE(closed.Open(folder));
  }
  EXPECT_EQ(CountEntries(folder), 0u);
  std::ofstream(folder / "4242-17") << "";  // the name a process that died never removed

  Mailbox live;
  ASSERT_TRUE(live.Open(folder));
  const Message sent{1, 2};
  EXPECT_EQ(PostToEveryMailbox(folder, &sent, sizeof sent), 1);
  EXPECT_EQ(CountEntries(folder), 1u);  // only the live one is left
  EXPECT_EQ(PostToEveryMailbox(runtime.Path() / "missing", &sent, sizeof sent), 0);
}

}  // namespace
}  // namespace Kestrilon::Platform
