// "service" entries on real services of a throw-away image (on Windows: of the machine's own service
// manager): the check, and the repair of each state a service can be found in.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/services/services.h"
#include "support/systems.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"
#ifdef _WIN32
#include "platform/win32_api.h"
#endif

namespace Kestrilon::Assistant {
namespace {

namespace fs = std::filesystem;
using namespace Platform;

// What a service's program does. On Linux a shell script; on Windows the service program the service
// manager's tests use (kestrilon_test_service.exe, built beside this test), in one of its modes.
#ifdef _WIN32
using Behaviour = std::u16string;
const Behaviour kRunsUntilStopped = u"run";
const Behaviour kEndsAtOnce = u"exit";
const Behaviour kStartStaysPending = u"frozen 100";  // wait hint 100 ms, checkpoint never moving
const Behaviour kStartsSlowly = u"slow";  // start-pending for 1.5 s, its checkpoint moving, then running
// Says when it ignores the stop request (its marker file), so the test does not stop it before.
const Behaviour kIgnoresStop = u"ignorestop";
#else
using Behaviour = std::string;
const Behaviour kRunsUntilStopped = "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done";
const Behaviour kEndsAtOnce = "exit 0";
const Behaviour kStartStaysPending = "echo '2 0 100' > \"$KESTRILON_SERVICE_STATUS_FILE\"\nwhile :; do sleep 0.05; done";
const Behaviour kStartsSlowly =
    "trap 'exit 0' TERM\nfor c in 1 2 3 4 5; do echo \"2 $c 1000\" > \"$KESTRILON_SERVICE_STATUS_FILE\"; sleep 0.3; done\n"
    "echo '4 0 0' > \"$KESTRILON_SERVICE_STATUS_FILE\"\nwhile :; do sleep 0.05; done";
// Says when it ignores the stop request, so the test does not stop it before.
const Behaviour kIgnoresStop = "trap '' TERM\ntouch \"$0.ready\"\nwhile :; do sleep 0.05; done";
#endif

// Ends a service's process at once, whatever it answers to a stop.
void EndServiceProcess(uint32_t processId) {
  if (processId == 0) return;
#ifdef _WIN32
  if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId)) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 5000);
    ::CloseHandle(process);
  }
#else
  ::kill(-static_cast<pid_t>(processId), SIGKILL);
#endif
}

#ifdef _WIN32
fs::path TestServiceProgram() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path() / L"kestrilon_test_service.exe";
}
#endif

class CheckFixServiceTest : public ::testing::Test {
 public:
  Testing::TempMachine machine_;
  std::vector<std::u16string> defined_;

  ~CheckFixServiceTest() override {
    // Services outlive the test's process by design; end what this test started.
    for (const auto& name : defined_) {
      ServiceHandle service;
      ServiceStatus status;
      if (ServiceHandle::Open(name, service) != ERROR_SUCCESS) continue;
      if (service.QueryStatus(status) == ERROR_SUCCESS) EndServiceProcess(status.processId);
#ifdef _WIN32
      // The service manager is the machine's own: its definitions go too.
      service.Delete();
#endif
    }
  }

  ServiceHandle Define(const std::string& name, const Behaviour& behaviour, uint32_t start = SERVICE_DEMAND_START) {
    ServiceConfig config;
#ifdef _WIN32
    std::u16string commandLine = u"\"" + TestServiceProgram().u16string() + u"\" " + behaviour;
    if (behaviour == kIgnoresStop) commandLine += u" \"" + ReadyMarker(name).u16string() + u"\"";
    config.imagePath = commandLine;
#else
    const fs::path script = machine_.Root() / (name + ".sh");
    Testing::WriteFileText(script, "#!/bin/sh\n" + behaviour + "\n");
    fs::permissions(script, fs::perms::owner_all);
    config.imagePath = script.u16string();
#endif
    config.startType = start;
    ServiceHandle service;
    const std::u16string wide(name.begin(), name.end());
    EXPECT_EQ(ServiceHandle::Create(wide, config, service), ERROR_SUCCESS);
    defined_.push_back(wide);
    return service;
  }

  // A service whose start stays pending and whose checkpoint never moves, its wait hint 1000 ms.
  void DefineFrozen(const std::string& name) {
#ifdef _WIN32
    Define(name, u"frozen 1000");
#else
    Define(name, kRunsUntilStopped);
    ASSERT_EQ(ReportServiceStatus(std::u16string(name.begin(), name.end()), SERVICE_START_PENDING, 0, 1000), ERROR_SUCCESS);
#endif
  }

  // Where a kIgnoresStop service says it has started.
  fs::path ReadyMarker(const std::string& name) const { return machine_.Root() / (name + ".sh.ready"); }

  // Starts a kIgnoresStop service and asks it to stop: it stays stop-pending.
  void StartAndStopStuck(ServiceHandle& service, const std::string& name) {
    const fs::path ready = ReadyMarker(name);
    ServiceStatus status;
    ASSERT_EQ(StartServiceAndWait(service), S_OK);  // a start-pending service accepts no stop
    for (int i = 0; i < 200 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(service.Control(SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);
    ASSERT_EQ(status.currentState, SERVICE_STOP_PENDING);
  }

  static ConfigEntry Entry(const std::string& name) {
    ConfigEntry entry;
    entry.text = name;
    return entry;
  }
};

// The journal puts a service back as the repair found it: stopped again, or paused again.
TEST_F(CheckFixServiceTest, UndoingTheRepairStopsOrPausesTheServiceAgain) {
  ICheckFix* item = GetCheckFix("service");
  ServiceHandle stopped = Define("journalstopped", kRunsUntilStopped);
  ServiceHandle paused = Define("journalpaused", kRunsUntilStopped);
  ServiceStatus status;
  ASSERT_EQ(StartServiceAndWait(paused), S_OK);
  ASSERT_EQ(paused.Control(SERVICE_CONTROL_PAUSE, status), ERROR_SUCCESS);
  for (const char* name : {"journalstopped", "journalpaused"}) {
    const JournalRecord record(name);
    ASSERT_EQ(item->FixEntry(Entry(name)), kPass);
  }
  ASSERT_EQ(UndoRepairJournal(1, false).status, UndoResult::Status::Done);
  ASSERT_EQ(stopped.QueryStatus(status), ERROR_SUCCESS);
  EXPECT_TRUE(status.currentState == SERVICE_STOPPED || status.currentState == SERVICE_STOP_PENDING) << status.currentState;
  ASSERT_EQ(paused.QueryStatus(status), ERROR_SUCCESS);
  EXPECT_EQ(status.currentState, SERVICE_PAUSED);
}

TEST_F(CheckFixServiceTest, RepairOfEachState) {
  ICheckFix* item = GetCheckFix("service");
  ASSERT_NE(item, nullptr);
  struct Case {
    const char* name;
    std::function<void(CheckFixServiceTest&)> prepare;  // leaves the service in the state under test
    int32_t fix;
    int32_t checkAfter;
  } cases[] = {
      {"stopped", [](CheckFixServiceTest& t) { t.Define("stopped", kRunsUntilStopped); }, kPass, kPass},
      // Deliberate change: the repair continues a paused service rather than answer success with the
      // service still paused (APausedServiceIsContinuedByItsRepairNotLeftPausedBehindASuccess below).
      {"paused",
       [](CheckFixServiceTest& t) {
         ServiceHandle service = t.Define("paused", kRunsUntilStopped);
         ServiceStatus status;
         ASSERT_EQ(StartServiceAndWait(service), S_OK);
         ASSERT_EQ(service.Control(SERVICE_CONTROL_PAUSE, status), ERROR_SUCCESS);
       },
       kPass, kPass},
      // Its start stays pending and its checkpoint never moves: given up after the wait hint.
      {"frozen", [](CheckFixServiceTest& t) { t.DefineFrozen("frozen"); }, kFail, kFail},
      // Started by someone else and starting still: the repair waits for that start as for its own and
      // decides on whether the service then runs.
      {"startedslowly",
       [](CheckFixServiceTest& t) { ASSERT_EQ(t.Define("startedslowly", kStartsSlowly).Start(), ERROR_SUCCESS); }, kPass,
       kPass},
      {"startedfrozen",
       [](CheckFixServiceTest& t) { ASSERT_EQ(t.Define("startedfrozen", kStartStaysPending).Start(), ERROR_SUCCESS); },
       kFail, kFail},
      // Its stop never ends: the start is not even tried.
      {"stuckstop",
       [](CheckFixServiceTest& t) {
         ServiceHandle service = t.Define("stuckstop", kIgnoresStop);
         t.StartAndStopStuck(service, "stuckstop");
       },
       kFail, kFail},
      {"disabled", [](CheckFixServiceTest& t) { t.Define("disabled", kRunsUntilStopped, SERVICE_DISABLED); }, kFail,
       kFail},
      {"missing", [](CheckFixServiceTest&) {}, kFail, kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*this);
    const ConfigEntry entry = Entry(c.name);
    EXPECT_EQ(item->CheckEntry(entry), kFail);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(item->FixEntry(entry), c.fix);
    EXPECT_EQ(item->CheckEntry(entry), c.checkAfter);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << "the repair did not give up";
  }
}

// Each start is decided by what its process does, never by how soon the state is asked for: a program
// that ends at once was not started, one whose start stays pending was not started, one that lives runs.
TEST_F(CheckFixServiceTest, StartServiceAndWaitAnswersByWhatTheProcessDid) {
  struct Kind {
    const char* name;
    Behaviour behaviour;
    HRESULT answer;
    int32_t checkAfter;
  };
  std::vector<Kind> kinds = {
      {"pending", kStartStaysPending, E_FAIL, kFail},
      {"runs", kRunsUntilStopped, S_OK, kPass},
  };
  // Wine's service manager keeps a service running after its process has ended.
  if (!Testing::RunningUnderWine()) kinds.push_back({"exits", kEndsAtOnce, E_FAIL, kFail});
  // Each start takes a second or more on Windows, where the manager's own timing is not under test.
#ifdef _WIN32
  constexpr int kRuns = 3;
#else
  constexpr int kRuns = 20;
#endif
  // Defined up front: the image's definitions are written from this thread only.
  for (const Kind& kind : kinds)
    for (int run = 0; run < kRuns; ++run) Define(kind.name + std::to_string(run), kind.behaviour);
  ICheckFix* item = GetCheckFix("service");
  ASSERT_NE(item, nullptr);
  const auto startEach = [&](const Kind& kind) {
    for (int run = 0; run < kRuns; ++run) {
      const std::string name = kind.name + std::to_string(run);
      SCOPED_TRACE(name);
      ServiceHandle service;
      ASSERT_EQ(ServiceHandle::Open(std::u16string(name.begin(), name.end()), service), ERROR_SUCCESS);
      EXPECT_EQ(StartServiceAndWait(service), kind.answer);
      EXPECT_EQ(item->CheckEntry(Entry(name)), kind.checkAfter);
      ServiceStatus status;
      if (service.QueryStatus(status) == ERROR_SUCCESS) EndServiceProcess(status.processId);
    }
  };
  // Wine's service manager calls, made from two threads of one process at once, now and then get mixed
  // up: one fails with ERROR_INVALID_HANDLE and the other waits for its answer for ever. There the kinds
  // take turns (three starts each). Elsewhere one thread per kind, so the twenty starts of each take
  // seconds, not a minute.
  if (Testing::RunningUnderWine()) {
    for (const Kind& kind : kinds) startEach(kind);
    return;
  }
  std::vector<std::thread> threads;
  for (const Kind& kind : kinds) threads.emplace_back(startEach, kind);
  for (std::thread& thread : threads) thread.join();
}

// Deliberate change: a paused service is continued by its repair. StartServiceAndWait itself starts
// nothing for it (it answers 1), but a repair that answered success over a paused service would leave the
// row failing at the next check.
TEST_F(CheckFixServiceTest, APausedServiceIsContinuedByItsRepairNotLeftPausedBehindASuccess) {
  ServiceHandle service = Define("pausedagain", kRunsUntilStopped);
  ASSERT_EQ(StartServiceAndWait(service), S_OK);
  ServiceStatus status;
  ASSERT_EQ(service.Control(SERVICE_CONTROL_PAUSE, status), ERROR_SUCCESS);
  EXPECT_EQ(StartServiceAndWait(service), S_FALSE);
  ASSERT_EQ(service.QueryStatus(status), ERROR_SUCCESS);
  EXPECT_EQ(status.currentState, SERVICE_PAUSED);
  ICheckFix* item = GetCheckFix("service");
  EXPECT_EQ(item->CheckEntry(Entry("pausedagain")), kFail);
  EXPECT_EQ(item->FixEntry(Entry("pausedagain")), kPass);
  EXPECT_EQ(item->CheckEntry(Entry("pausedagain")), kPass);
}

TEST_F(CheckFixServiceTest, StartServiceAndWaitAnswers) {
  ServiceHandle service = Define("answers", kRunsUntilStopped);
  EXPECT_EQ(StartServiceAndWait(service), S_OK);
  EXPECT_EQ(StartServiceAndWait(service), S_FALSE);  // running already
  ServiceHandle gone = Define("gone", kRunsUntilStopped);
  ASSERT_EQ(gone.Delete(), ERROR_SUCCESS);
  EXPECT_EQ(StartServiceAndWait(gone), HResultFromWin32(ERROR_SERVICE_DOES_NOT_EXIST));
  ServiceHandle off = Define("off", kRunsUntilStopped, SERVICE_DISABLED);
  EXPECT_EQ(StartServiceAndWait(off), HResultFromWin32(ERROR_SERVICE_DISABLED));
  ServiceHandle stuck = Define("stuck", kIgnoresStop);
  StartAndStopStuck(stuck, "stuck");
  EXPECT_EQ(StartServiceAndWait(stuck), static_cast<HRESULT>(0x800705B4u));
}

}  // namespace
}  // namespace Kestrilon::Assistant
