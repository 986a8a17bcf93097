// The Internet cache (the machine image's, or WinINet's on Windows) and the two cleaning steps over it.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs/fs.h"
#include "platform/inetcache/inetcache.h"
#include "platform/status.h"
#include "platform/text/text.h"
#include "support/systems.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;


// Members such as machine are built before SetUp runs, so each test empties the cache of its own
// fresh machine image, before its body and again after it.
class InetCacheTest : public ::testing::Test {
 protected:
  // On Windows the cache is the machine's: each test starts and leaves it empty.
  void SetUp() override { RemoveEveryEntry(); }
  void TearDown() override { RemoveEveryEntry(); }
  static void RemoveEveryEntry() {
    // Entries are removed one by one by URL; a failed removal goes unchecked.
    for (const CacheEntrySummary& entry : ListUrlCacheEntries()) DeleteUrlCacheEntry(entry.url);
  }
  // The group defaults to 0, the value an entry reads back with when it belongs to no group. Being
  // a void function, a failed ASSERT here returns only from Add, with the error code printed.
  void Add(const std::u16string& url, uint32_t type, const std::string& content, int64_t group = 0) {
    NewCacheEntry entry;
    entry.url = url;
    entry.type = type;
    entry.content = content;
    entry.groupId = group;
    int32_t error = 0;
    ASSERT_TRUE(AddUrlCacheEntry(entry, &error)) << error;
  }
  // Entries without a local file, such as history records, are skipped; the others are turned into
  // host paths so that std::filesystem can check them.
  std::vector<fs::path> EntryFiles() {
    std::vector<fs::path> files;
    for (const CacheEntrySummary& entry : ListUrlCacheEntries())
      if (!entry.localFile.empty()) files.push_back(ToHostPath(entry.localFile));
    return files;
  }
  // The configuration's cached copy beside the cache: a file of the folder that is no entry.
  fs::path WriteCachedConfiguration() {
    // This file lies in the cache's content folder but was never added as an entry, so it shows
    // whether clearing touches only the files of entries.
    fs::path file = ToHostPath(ExpandEnvironmentStrings(u"%USERPROFILE%") +
                               u"\\AppData\\Local\\Microsoft\\Windows\\INetCache\\Content.IE5\\"
                               u"0123456789abcdef0123456789abcdef.mdc");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "<config/>";
    return file;
  }

  Testing::TempMachine machine{"win10-x64"};
};

TEST_F(InetCacheTest, ClearingRemovesEveryKindOfEntryGroupAndHistoryButKeepsTheCachedConfiguration) {
  KESTRILON_SKIP_UNDER_WINE("Wine's WinINet has no cache groups and its history store keeps no items");
  // A group id of 0 stands for failure, so the entries can only join a group that really exists.
  const int64_t group = CreateUrlCacheGroup();
  ASSERT_NE(group, 0);
  // 21 prefix characters, 3000 letters and ".js" make 3024 UTF-16 characters, 6048 bytes, well
  // past the first buffer of 2048.
  const std::u16string longUrl = u"https://bank.example/" + std::u16string(3000, u'a') + u".js";
  const struct {
    std::u16string url;
    uint32_t type;
    std::string content;
    int64_t group;
  } entries[] = {
      {u"https://bank.example/index.htm", NORMAL_CACHE_ENTRY, "<html/>", 0},
      {u"https://bank.example/logo.png", NORMAL_CACHE_ENTRY | STICKY_CACHE_ENTRY, "png", 0},
      // bigger than the first 2048-byte buffer, and entries after it
      {longUrl, NORMAL_CACHE_ENTRY, "x", 0},
      {u"cookie:user@bank.example/", NORMAL_CACHE_ENTRY | COOKIE_CACHE_ENTRY, "id=1", 0},
      {u"https://bank.example/grouped.css", NORMAL_CACHE_ENTRY, "css", group},
      {u"Visited: user@https://bank.example/", NORMAL_CACHE_ENTRY | URLHISTORY_CACHE_ENTRY, "", 0},
      {u"https://bank.example/edited.htm", EDITED_CACHE_ENTRY, "e", 0},
      {u"https://bank.example/last.htm", NORMAL_CACHE_ENTRY, "last", 0},
  };
  for (const auto& entry : entries) Add(entry.url, entry.type, entry.content, entry.group);
  ASSERT_TRUE(AddHistoryEntry({u"https://bank.example/", u"Bank"}));
  const fs::path configuration = WriteCachedConfiguration();
  const std::vector<fs::path> files = EntryFiles();
  ASSERT_EQ(files.size(), 7u);  // the history entry has no file
  for (const fs::path& file : files) ASSERT_TRUE(fs::exists(file)) << file;

  // 0 is success; afterwards entries, groups, history and their files must all be gone, while the
  // file that is no entry stays.
  EXPECT_EQ(ClearUrlCache(), 0);

  EXPECT_TRUE(ListUrlCacheEntries().empty());
  EXPECT_TRUE(ListUrlCacheGroups().empty());
  EXPECT_TRUE(ListHistory().empty());
  for (const fs::path& file : files) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(configuration));
}

TEST_F(InetCacheTest, ClearingRemovesEntriesOfEveryTypeAndTheirFilesOnly) {
  Add(u"https://bank.example/index.htm", NORMAL_CACHE_ENTRY, "<html/>");
  Add(u"https://bank.example/logo.png", NORMAL_CACHE_ENTRY | STICKY_CACHE_ENTRY, "png");
  Add(u"https://bank.example/edited.htm", EDITED_CACHE_ENTRY, "e");
  Add(u"cookie:user@bank.example/", NORMAL_CACHE_ENTRY | COOKIE_CACHE_ENTRY, "id=1");
  const fs::path configuration = WriteCachedConfiguration();
  const std::vector<fs::path> files = EntryFiles();
  // Each of the four entries has content and so its own file.
  ASSERT_EQ(files.size(), 4u);
  for (const fs::path& file : files) ASSERT_TRUE(fs::exists(file)) << file;

  EXPECT_EQ(ClearUrlCache(), 0);

  EXPECT_TRUE(ListUrlCacheEntries().empty());
  for (const fs::path& file : files) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(configuration));
  // The fixture's clean-up removes only entries, so this stray file is removed here.
  fs::remove(configuration);
}

TEST_F(InetCacheTest, AnEntryTooBigForTheBufferIsAskedForAgainWithTheSizeItNeeds) {
  Add(u"https://bank.example/small", NORMAL_CACHE_ENTRY, "s");
  Add(u"https://bank.example/" + std::u16string(2000, u'b'), NORMAL_CACHE_ENTRY, "b");
  // 8192 bytes held as uint64_t, so the start is aligned for the entry structure cast onto it
  // below.
  std::vector<uint64_t> buffer(8192 / 8);
  // 2048 bytes fit the small entry but not the long one.
  uint32_t size = 2048;
  UrlCacheSearch search;
  ASSERT_EQ(FindFirstUrlCacheEntryEx(NORMAL_CACHE_ENTRY, buffer.data(), &size, search), ERROR_SUCCESS);
  auto* info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
  EXPECT_EQ(std::u16string(info->lpszSourceUrlName), u"https://bank.example/small");
  EXPECT_EQ(FindNextUrlCacheEntryEx(search, buffer.data(), &size), ERROR_INSUFFICIENT_BUFFER);
  // The long URL alone is 2021 UTF-16 characters, 4042 bytes, so the size reported back must
  // exceed 4000 and still fit the real buffer.
  EXPECT_GT(size, 4000u);
  ASSERT_LE(size, buffer.size() * 8);
  // The search stayed on the big entry.
  ASSERT_EQ(FindNextUrlCacheEntryEx(search, buffer.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(info->lpszSourceUrlName).size(), 21u + 2000u);
  // Both added entries have now been returned.
  EXPECT_EQ(FindNextUrlCacheEntryEx(search, buffer.data(), &size), ERROR_NO_MORE_ITEMS);
  // The filter selects by type bits.
  UrlCacheSearch cookies;
  // Both entries carry only the normal bit, so a search for the cookie bit finds nothing at all.
  EXPECT_EQ(FindFirstUrlCacheEntryEx(COOKIE_CACHE_ENTRY, buffer.data(), &size, cookies), ERROR_NO_MORE_ITEMS);
}

TEST_F(InetCacheTest, AnEmptyCacheOnlyLosesItsHistory) {
  KESTRILON_SKIP_UNDER_WINE("Wine's history store keeps no items");
  ASSERT_TRUE(AddHistoryEntry({u"https://bank.example/", u"Bank"}));
  EXPECT_EQ(ClearUrlCache(), 0);
  EXPECT_TRUE(ListHistory().empty());
  EXPECT_TRUE(ListUrlCacheEntries().empty());
}

TEST_F(InetCacheTest, TlsStateClearingDropsTheClientsSessions) {
  int dropped = 0;
  SetClientSessionHook([&dropped] { ++dropped; });
  // Clearing calls the hook at least once.
  EXPECT_TRUE(ClearSslState());
  EXPECT_GE(dropped, 1);
  SetClientSessionHook({});
  // After the hook is replaced by an empty one, clearing still succeeds and the count is not
  // called again.
  EXPECT_TRUE(ClearSslState());  // without a hook
  EXPECT_GE(dropped, 1);
}

TEST_F(InetCacheTest, TlsStateClearingEmptiesTheSessionsDropsTheClientsAndCountsInTheHeader) {
  KESTRILON_SKIP_ON_WINDOWS("Schannel's session cache can be emptied but not filled or listed");
  int dropped = 0;
  SetClientSessionHook([&dropped] { ++dropped; });
  ASSERT_TRUE(AddSslSession({u"bank.example", 443}));
  // Only the change in this header value is checked, not its meaning.
  const uint32_t before = UrlCacheHeaderData(14);

  EXPECT_TRUE(ClearSslState());
  EXPECT_TRUE(ListSslSessions().empty());
  EXPECT_GE(dropped, 1);
  // A successful clearing raises the value by exactly one.
  EXPECT_EQ(UrlCacheHeaderData(14), before + 1);
  SetClientSessionHook({});
}

TEST_F(InetCacheTest, WithoutSchannelTheTlsStateStaysButTheUrlCacheIsStillCleared) {
  KESTRILON_SKIP_ON_WINDOWS("the system's schannel.dll is not ours to take away");
  int dropped = 0;
  SetClientSessionHook([&dropped] { ++dropped; });
  // The 32-bit program on 64-bit Windows looks in SysWOW64.
  fs::remove(ToHostPath(u"C:\\Windows\\System32\\schannel.dll"));
  ASSERT_TRUE(AddSslSession({u"bank.example", 443}));
  Add(u"https://bank.example/index.htm", NORMAL_CACHE_ENTRY, "<html/>");

  // With the library gone, clearing fails: no session is dropped, the hook is not called and the
  // header value stays 0, yet the URL cache is still emptied.
  EXPECT_FALSE(ClearSslState());
  EXPECT_EQ(ClearUrlCache(), 0);

  EXPECT_EQ(ListSslSessions().size(), 1u);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(UrlCacheHeaderData(14), 0u);
  EXPECT_TRUE(ListUrlCacheEntries().empty());
  SetClientSessionHook({});
}

TEST_F(InetCacheTest, GroupsFlushTheirEntriesOnlyWhenAsked) {
  KESTRILON_SKIP_UNDER_WINE("Wine's WinINet has no cache groups");
  const int64_t kept = CreateUrlCacheGroup(), flushed = CreateUrlCacheGroup();
  Add(u"https://bank.example/a", NORMAL_CACHE_ENTRY, "a", kept);
  Add(u"https://bank.example/b", NORMAL_CACHE_ENTRY, "b", flushed);
  // Deleting a group without the flush flag keeps its entry, which then reads back with group 0.
  EXPECT_EQ(DeleteUrlCacheGroup(kept, 0), ERROR_SUCCESS);
  // With the flush flag the group's entry is removed along with it.
  EXPECT_EQ(DeleteUrlCacheGroup(flushed, CACHEGROUP_FLAG_FLUSHURL_ONDELETE), ERROR_SUCCESS);
  // The group is already gone, so a second delete finds nothing.
  EXPECT_EQ(DeleteUrlCacheGroup(flushed, 0), ERROR_FILE_NOT_FOUND);
  const std::vector<CacheEntrySummary> left = ListUrlCacheEntries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].url, u"https://bank.example/a");
  EXPECT_EQ(left[0].groupId, 0);
  NewCacheEntry orphan;
  orphan.url = u"https://bank.example/c";
  // No group 999 was ever created, so the add is refused.
  orphan.groupId = 999;
  int32_t error = 0;
  EXPECT_FALSE(AddUrlCacheEntry(orphan, &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace Kestrilon::Platform
