// Several processes on one image: concurrent writers lose nothing, and a writer killed in the middle of a
// change leaves exactly what was committed before it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/machine/machine_image.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

// Builds the location that every child scope opens: the image's registry.db under the machine
// root, with both flags set and the image user's SID. The missing-folder test at the end shows
// that, with both flags cleared, an absent folder makes the scope fail.
RegistryLocation LocationOf(const Testing::TempMachine& machine) {
  return {machine.Root() / "registry.db", true, true, std::u16string(kImageUserSid)};
}

// A child writes through its own connection (a connection must not cross fork) and ends without
// running the parent's destructors.
template <typename Body>
pid_t Spawn(const Testing::TempMachine& machine, Body body) {
  // After fork both processes continue from here. The child sees pid 0 and never returns from this
  // function.
  pid_t pid = fork();
  if (pid == 0) {
    // The status is carried out of the inner block so that the scope, and with it the child's
    // connection, is destroyed before _exit.
    int status;
    {
      // While this scope lives, RegistryKey calls in the child go through it. The last test shows
      // that calls made inside a failed scope do not fall back to the image.
      RegistryScope scope(LocationOf(machine));
      // A 2 tells the parent that the database could not be opened, apart from a 1 that a body
      // returns when one of its own calls fails.
      status = scope.Status() == ERROR_SUCCESS ? body() : 2;
    }
    // _exit runs no atexit handlers and unwinds no stack, so the copied TempMachine and the
    // parent's other state are not torn down by the child.
    _exit(status);
  }
  // The parent gets the child's pid and must reap it through ExitStatus.
  return pid;
}

// Blocks until the child ends. It returns the child's exit code, or -1 when the child did not exit
// normally, as when a signal killed it.
int ExitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RegistryProcessesTest, ConcurrentWritersLoseNoWrite) {
  Testing::TempMachine machine("win10-x64");
  // The 4 writers make 150 writes each, 600 in all. With i % 10 they spread over ten keys, 15
  // values per writer per key.
  constexpr int kWriters = 4, kWritesEach = 150;
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    // Each writer is a separate process, so its writes race the others' only through the database
    // file.
    children.push_back(Spawn(machine, [writer] {
      for (int i = 0; i < kWritesEach; ++i) {
        RegistryKey key;
        // Every writer also creates keys on the same path, racing the others.
        std::u16string path = u"Software\\Shared\\K" + ToUtf16(std::to_string(i % 10));
        if (RegistryKey::Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, key) != ERROR_SUCCESS) return 1;
        // The name is unique per writer and iteration, e.g. w3_147. No write can overwrite
        // another's, so any shortfall in the total is a lost write.
        std::u16string name = u"w" + ToUtf16(std::to_string(writer)) + u"_" + ToUtf16(std::to_string(i));
        // Writer 3, iteration 147 stores 3 * 1000 + 147 = 3147, the value checked at the end.
        if (key.SetDword(name, static_cast<uint32_t>(writer * 1000 + i)) != ERROR_SUCCESS) return 1;
      }
      return 0;
    }));
  }
  // 0 means every write succeeded, 1 that a registry call failed, 2 that the scope did not open,
  // and -1 that the child died of a signal.
  for (pid_t child : children) EXPECT_EQ(ExitStatus(child), 0);

  // Adds up the value counts of K0 to K9, which must together hold exactly the 600 distinct names.
  size_t total = 0;
  for (int k = 0; k < 10; ++k) {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"Software\\Shared\\K" + ToUtf16(std::to_string(k)), KEY_READ, key),
              ERROR_SUCCESS);
    uint32_t values = 0;
    ASSERT_EQ(key.QueryInfo(nullptr, &values), ERROR_SUCCESS);
    total += values;
  }
  EXPECT_EQ(total, static_cast<size_t>(kWriters * kWritesEach));
  RegistryKey key;
  // w3_147 lives in K7 because 147 % 10 = 7.
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"Software\\Shared\\K7", KEY_READ, key), ERROR_SUCCESS);
  uint32_t value = 0;
  EXPECT_EQ(key.GetDword(u"w3_147", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 3147u);
}

TEST(RegistryProcessesTest, WriterKilledInTheMiddleLeavesTheCommittedData) {
  Testing::TempMachine machine("win10-x64");
  // The child writes values one by one, as fast as it can, until it is killed.
  pid_t child = Spawn(machine, [] {
    RegistryKey key;
    if (RegistryKey::Create(HKEY_CURRENT_USER, u"Software\\Crash", KEY_ALL_ACCESS, key) != ERROR_SUCCESS) return 1;
    // The loop ends only when a write fails, so the child normally runs until it is killed.
    for (uint32_t i = 0;; ++i) {
      // All 512 bytes of value vi equal i modulo 256, e.g. v300 holds 44 throughout. A torn or
      // misplaced value therefore shows up as a mismatch.
      std::vector<uint8_t> blob(512, static_cast<uint8_t>(i));
      if (key.SetValue(u"v" + ToUtf16(std::to_string(i)), REG_BINARY, blob.data(), 512) != ERROR_SUCCESS) return 1;
    }
  });
  RegistryKey key;
  // Polls about every 10 ms, up to 500 times, until the child has committed more than 100 values.
  // The same key object is reopened on each try.
  for (int tries = 0; tries < 500; ++tries) {
    uint32_t values = 0;
    if (RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Crash", KEY_READ, key) == ERROR_SUCCESS &&
        key.QueryInfo(nullptr, &values) == ERROR_SUCCESS && values > 100)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // SIGKILL cannot be caught, so the child dies in the middle of a write, with no chance to clean
  // up.
  kill(child, SIGKILL);
  // -1 confirms the child was killed by the signal, not ended by a failed write.
  EXPECT_EQ(ExitStatus(child), -1);

  // Every committed value is whole, and they are exactly v0 .. v(n-1).
  ASSERT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Crash", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  uint32_t count = 0;
  ASSERT_EQ(key.QueryInfo(nullptr, &count), ERROR_SUCCESS);
  // This fails if the poll ran out before the child had written 100 values.
  ASSERT_GT(count, 100u);
  // Every index below the count must exist and be whole. A gap among v0 to v(count-1), or a partly
  // written blob, fails here.
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> data;
    uint32_t type = 0;
    ASSERT_EQ(key.QueryValue(u"v" + ToUtf16(std::to_string(i)), &type, data), ERROR_SUCCESS) << i;
    ASSERT_EQ(data, std::vector<uint8_t>(512, static_cast<uint8_t>(i))) << i;
  }
  EXPECT_EQ(key.SetDword(u"after", 1), ERROR_SUCCESS);  // the dead writer holds no lock
}

TEST(RegistryProcessesTest, UncommittedChangeOfAKilledProcessVanishes) {
  Testing::TempMachine machine("win7-x86");
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(HKEY_CURRENT_USER, u"Software\\Half", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  // The parent commits this value through the image's connection before the child starts.
  ASSERT_EQ(key.SetDword(u"committed", 1), ERROR_SUCCESS);

  // The child opens the image's database itself and dies holding an open write transaction, the state
  // a registry change is in between its first statement and its commit.
  int ready[2];
  // The pipe makes the parent wait until the child really holds the open transaction before
  // killing it.
  ASSERT_EQ(pipe(ready), 0);
  std::string database = (machine.Root() / "registry.db").string();
  // The child bypasses the registry code and works on the image's SQLite file directly.
  pid_t child = fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) _exit(1);
    // BEGIN IMMEDIATE takes the database's write lock at once, so the uncommitted deletes below
    // hold it.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // If these deletes were committed, they would remove every value and every key except those
    // whose parent is 0.
    sqlite3_exec(db, "DELETE FROM reg_values", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "DELETE FROM reg_keys WHERE parent <> 0", nullptr, nullptr, nullptr);
    (void)!write(ready[1], "x", 1);
    // Sleeps until a signal arrives, keeping the transaction open.
    pause();
    _exit(0);
  }
  char byte;
  // Returns only after the child has run its deletes.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(child, SIGKILL);
  // The child's exit status does not matter here, only that it is reaped.
  ExitStatus(child);
  close(ready[0]);
  close(ready[1]);

  uint32_t value = 0;
  // The committed value is still readable, so the dead child's deletes were rolled back.
  EXPECT_EQ(key.GetDword(u"committed", value), ERROR_SUCCESS);
  // A write succeeds, so the write lock held by the dead transaction is gone.
  EXPECT_EQ(key.SetDword(u"next", 2), ERROR_SUCCESS);
  RegistryKey version;
  // A machine key of the image still opens, so the deleted reg_keys rows came back too.
  EXPECT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ, version),
            ERROR_SUCCESS);
}

TEST(RegistryProcessesTest, ThreadsOfOneProcessShareTheImage) {
  Testing::TempMachine machine("win7-x86");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // An ASSERT failing inside this lambda returns only from the lambda. The thread ends early and
    // the count at the end comes out short.
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) {
        RegistryKey key;
        // Every iteration of every thread creates the same key again, racing the other threads on
        // one path.
        ASSERT_EQ(RegistryKey::Create(HKEY_CURRENT_USER, u"Software\\Threads", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
        // The names t0 to t399 are all distinct (t * 100 + i), so the key must end with 400
        // values.
        ASSERT_EQ(key.SetDword(u"t" + ToUtf16(std::to_string(t * 100 + i)), 1), ERROR_SUCCESS);
        uint32_t count = 0;
        // Reads are interleaved with the writes of the other threads.
        ASSERT_EQ(key.QueryInfo(nullptr, &count), ERROR_SUCCESS);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Threads", KEY_READ, key), ERROR_SUCCESS);
  uint32_t count = 0;
  ASSERT_EQ(key.QueryInfo(nullptr, &count), ERROR_SUCCESS);
  EXPECT_EQ(count, 400u);
}

TEST(RegistryProcessesTest, AScopeThatCannotOpenItsDatabaseFailsInsteadOfUsingAnother) {
  Testing::TempMachine machine("win7-x86");
  // With both flags cleared and a folder that does not exist, the scope cannot open its database.
  RegistryLocation nowhere{machine.Root() / "missing-folder" / "registry.db", false, false, std::u16string(kImageUserSid)};
  {
    RegistryScope scope(nowhere);
    EXPECT_EQ(scope.Status(), ERROR_PATH_NOT_FOUND);
    RegistryKey key;
    // Calls inside the failed scope fail with the scope's own error instead of reaching the image.
    EXPECT_EQ(RegistryKey::Create(HKEY_CURRENT_USER, u"Software\\Stray", KEY_ALL_ACCESS, key), ERROR_PATH_NOT_FOUND);
  }
  RegistryKey key;
  // Once the scope is gone, calls reach the image again. Stray is absent there, so nothing leaked
  // into it.
  EXPECT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software\\Stray", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegistryKey::Open(HKEY_CURRENT_USER, u"Software", KEY_READ, key), ERROR_SUCCESS);  // the image again
}

}  // namespace
}  // namespace Kestrilon::Platform
