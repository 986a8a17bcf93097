// The image's service manager: definitions, run state that follows the real process, the errors callers
// rely on, and the sc command of kestrilon-machine.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/status.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFileText;
using Testing::WriteFileText;

class ServicesTest : public ::testing::Test {
 protected:
  Testing::TempMachine machine_;
  std::vector<uint32_t> started_;

  ~ServicesTest() override {
    for (uint32_t pid : started_) ::kill(-static_cast<pid_t>(pid), SIGKILL);
  }

  // A shell-script service; `body` is its shell text.
  ServiceHandle Define(const std::string& name, const std::string& body, uint32_t start = SERVICE_DEMAND_START) {
    const fs::path script = machine_.Root() / (name + ".sh");
    WriteFileText(script, "#!/bin/sh\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    ServiceConfig config;
    config.imagePath = u"\"" + script.u16string() + u"\" --flag";
    config.startType = start;
    ServiceHandle service;
    EXPECT_EQ(ServiceHandle::Create(std::u16string(name.begin(), name.end()), config, service), ERROR_SUCCESS);
    return service;
  }

  ServiceStatus Status(const ServiceHandle& service) {
    ServiceStatus status;
    EXPECT_EQ(service.QueryStatus(status), ERROR_SUCCESS);
    return status;
  }

  int32_t Start(ServiceHandle& service) {
    const int32_t result = service.Start();
    if (result == ERROR_SUCCESS) started_.push_back(Status(service).processId);
    return result;
  }

  // Polls until the service reaches `state` (or two seconds pass).
  ServiceStatus WaitFor(const ServiceHandle& service, uint32_t state) {
    ServiceStatus status = Status(service);
    for (int i = 0; i < 100 && status.currentState != state; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      status = Status(service);
    }
    return status;
  }

  // The state letter of /proc/PID/stat once it is `wanted`, or the last one seen within five seconds.
  static char ProcessState(uint32_t pid, char wanted) {
    char state = ProcessState(pid);
    for (int i = 0; i < 250 && state != wanted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      state = ProcessState(pid);
    }
    return state;
  }
  static char ProcessState(uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
  }
};

TEST_F(ServicesTest, DefinitionLivesInTheRegistryAsWindowsKeepsIt) {
  Define("KDemo", "exit 0", SERVICE_AUTO_START);
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\kdemo", KEY_READ, key),
            ERROR_SUCCESS);
  uint32_t type = 0, start = 0, valueType = 0;
  std::vector<uint8_t> data;
  std::u16string displayName;
  EXPECT_EQ(key.GetDword(u"Type", type), ERROR_SUCCESS);
  EXPECT_EQ(type, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(key.GetDword(u"Start", start), ERROR_SUCCESS);
  EXPECT_EQ(start, SERVICE_AUTO_START);
  EXPECT_EQ(key.QueryValue(u"ImagePath", &valueType, data), ERROR_SUCCESS);
  EXPECT_EQ(valueType, REG_EXPAND_SZ);
  EXPECT_EQ(key.GetString(u"DisplayName", displayName), ERROR_SUCCESS);
  EXPECT_EQ(displayName, u"KDemo");

  ServiceHandle byOtherCase;
  ASSERT_EQ(ServiceHandle::Open(u"KDEMO", byOtherCase), ERROR_SUCCESS);
  EXPECT_EQ(byOtherCase.Name(), u"KDemo");
  ServiceConfig config;
  ServiceHandle again;
  config.imagePath = u"/bin/true";
  EXPECT_EQ(ServiceHandle::Create(u"kdemo", config, again), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(ServiceHandle::Create(u"a\\b", config, again), ERROR_INVALID_NAME);
  EXPECT_EQ(ServiceHandle::Create(u"noimage", ServiceConfig{}, again), ERROR_INVALID_PARAMETER);
  // A key without "Type" (a parameters folder, a leftover) is no service.
  RegistryKey leftover;
  ASSERT_EQ(RegistryKey::Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Leftover", KEY_ALL_ACCESS,
                                leftover),
            ERROR_SUCCESS);
  EXPECT_EQ(ServiceHandle::Open(u"Leftover", again), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(ServiceHandle::Open(u"nosuch", again), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServicesTest, StateFollowsTheDetachedProcessThroughItsControls) {
  const fs::path marker = machine_.Root() / "args";
  ServiceHandle service =
      Define("demo", "echo \"$1 $KESTRILON_SERVICE_NAME\" > '" + marker.string() + "'\ntrap 'exit 0' TERM\n"
                     "while :; do sleep 0.05; done");
  EXPECT_EQ(Status(service).currentState, SERVICE_STOPPED);
  ASSERT_EQ(Start(service), ERROR_SUCCESS);
  ServiceStatus status = WaitFor(service, SERVICE_RUNNING);  // once it has lived through the start's grace
  EXPECT_EQ(status.currentState, SERVICE_RUNNING);
  EXPECT_EQ(status.controlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE);
  const pid_t pid = static_cast<pid_t>(status.processId);
  ASSERT_GT(pid, 0);
  // Detached: its own session, not our child.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(service.Start(), ERROR_SERVICE_ALREADY_RUNNING);
  for (int i = 0; i < 100 && ReadFileText(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadFileText(marker), "--flag demo\n");

  ASSERT_EQ(service.Control(SERVICE_CONTROL_PAUSE, status), ERROR_SUCCESS);
  EXPECT_EQ(status.currentState, SERVICE_PAUSED);
  // Stopped: 'T', or 'D' when the pause caught the shell in the vfork wait for a child that is stopped too.
  const char paused = ProcessState(pid, 'T');
  EXPECT_TRUE(paused == 'T' || paused == 'D') << paused;
  ASSERT_EQ(service.Control(SERVICE_CONTROL_CONTINUE, status), ERROR_SUCCESS);
  EXPECT_EQ(status.currentState, SERVICE_RUNNING);
  EXPECT_EQ(ProcessState(pid, 'S'), 'S');

  // A stop of a paused service still reaches its process.
  ASSERT_EQ(service.Control(SERVICE_CONTROL_PAUSE, status), ERROR_SUCCESS);
  ASSERT_EQ(service.Control(SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);
  status = WaitFor(service, SERVICE_STOPPED);
  EXPECT_EQ(status.currentState, SERVICE_STOPPED);
  EXPECT_EQ(status.win32ExitCode, 0u);
  EXPECT_EQ(service.Control(SERVICE_CONTROL_STOP, status), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServicesTest, StartErrors) {
  ServiceHandle disabled = Define("off", "sleep 5", SERVICE_DISABLED);
  EXPECT_EQ(disabled.Start(), ERROR_SERVICE_DISABLED);
  EXPECT_EQ(Status(disabled).currentState, SERVICE_STOPPED);

  ServiceConfig config;
  ServiceHandle missing, data;
  config.imagePath = u"C:\\Program Files\\Nobody\\nosuch.exe";
  ASSERT_EQ(ServiceHandle::Create(u"missing", config, missing), ERROR_SUCCESS);
  EXPECT_EQ(missing.Start(), ERROR_FILE_NOT_FOUND);
  WriteFileText(machine_.Root() / "data.bin", "not a program");
  config.imagePath = (machine_.Root() / "data.bin").u16string();
  ASSERT_EQ(ServiceHandle::Create(u"data", config, data), ERROR_SUCCESS);
  EXPECT_EQ(data.Start(), ERROR_ACCESS_DENIED);

  // A definition deleted meanwhile answers as a missing service.
  ServiceHandle gone = Define("gone", "exit 0");
  ASSERT_EQ(gone.Delete(), ERROR_SUCCESS);
  ServiceStatus status;
  EXPECT_EQ(gone.QueryStatus(status), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(gone.Start(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServicesTest, AProcessThatEndsOnItsOwnLeavesTheServiceStopped) {
  ServiceHandle service = Define("short", "sleep 0.2; exit 3");
  ASSERT_EQ(Start(service), ERROR_SUCCESS);
  const ServiceStatus status = WaitFor(service, SERVICE_STOPPED);
  EXPECT_EQ(status.currentState, SERVICE_STOPPED);
  EXPECT_EQ(status.win32ExitCode, static_cast<uint32_t>(ERROR_PROCESS_ABORTED));
  EXPECT_EQ(Start(service), ERROR_SUCCESS);  // and it can be started again
}

// A program that ends at once is never seen running; one that lives is, once it has outlived the grace.
TEST_F(ServicesTest, AStartIsPendingUntilTheProgramHasLivedAWhileAndAnEarlyEndIsNeverRunning) {
  ServiceHandle quick = Define("quick", "exit 0");
  ServiceHandle steady = Define("steady", "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done");
  ASSERT_EQ(quick.Start(), ERROR_SUCCESS);
  ASSERT_EQ(Start(steady), ERROR_SUCCESS);
  ServiceStatus status = Status(quick);
  for (int i = 0; i < 50 && status.currentState != SERVICE_STOPPED; ++i) {
    EXPECT_EQ(status.currentState, SERVICE_START_PENDING);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = Status(quick);
  }
  EXPECT_EQ(status.currentState, SERVICE_STOPPED);
  EXPECT_EQ(status.win32ExitCode, static_cast<uint32_t>(ERROR_PROCESS_ABORTED));
  EXPECT_EQ(WaitFor(steady, SERVICE_RUNNING).currentState, SERVICE_RUNNING);
}

TEST_F(ServicesTest, AReusedPidIsNotTakenForTheService) {
  ServiceHandle service = Define("reuse", "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done");
  ASSERT_EQ(Start(service), ERROR_SUCCESS);
  const uint32_t pid = Status(service).processId;
  // Point the record at a live process that is not the service (this test), as a reused pid would.
  const fs::path record = machine_.Root() / "services" / "reuse.state";
  std::string text = ReadFileText(record);
  ASSERT_NE(text.find("pid=" + std::to_string(pid)), std::string::npos) << text;
  text = std::regex_replace(text, std::regex("pid=[0-9]+"), "pid=" + std::to_string(::getpid()));
  WriteFileText(record, text);
  EXPECT_EQ(Status(service).currentState, SERVICE_STOPPED);
  ::kill(-static_cast<pid_t>(pid), SIGKILL);
}

TEST_F(ServicesTest, AServiceReportsItsOwnPendingStateUntilTheNextControl) {
  ServiceHandle service = Define(
      "reporter", "echo '2 3 1500' > \"$KESTRILON_SERVICE_STATUS_FILE\"\ntrap 'exit 0' TERM\nwhile :; do sleep 0.05; done");
  ASSERT_EQ(Start(service), ERROR_SUCCESS);
  // Start-pending from the start; the service's own report follows as soon as it has written it.
  ServiceStatus status = Status(service);
  for (int i = 0; i < 100 && status.checkPoint != 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = Status(service);
  }
  EXPECT_EQ(status.currentState, SERVICE_START_PENDING);
  EXPECT_EQ(status.checkPoint, 3u);
  EXPECT_EQ(status.waitHint, 1500u);
  EXPECT_EQ(service.Control(SERVICE_CONTROL_PAUSE, status), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  ASSERT_EQ(ReportServiceStatus(u"reporter", SERVICE_RUNNING, 0, 0), ERROR_SUCCESS);
  ASSERT_EQ(service.Control(SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor(service, SERVICE_STOPPED).currentState, SERVICE_STOPPED);
  EXPECT_EQ(ReportServiceStatus(u"nosuch", SERVICE_RUNNING, 0, 0), ERROR_SERVICE_DOES_NOT_EXIST);
}

// The sc command: another process changes the state this one sees, with sc.exe's texts.
TEST_F(ServicesTest, ScCommandSharesTheImageWithThisProcess) {
  const fs::path script = machine_.Root() / "svc.sh";
  WriteFileText(script, "#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n");
  fs::permissions(script, fs::perms::owner_all);
  const char* binary = std::getenv("KESTRILON_BINARY_DIR");
  const std::string tool = (fs::path(binary ? binary : ".") / "bin" / "kestrilon-machine").string() + " --machine '" +
                           machine_.Root().string() + "' sc ";
  auto sc = [&](const std::string& args, std::string* out = nullptr) {
    const fs::path output = machine_.Root() / "sc.txt";
    const int status = std::system((tool + args + " > '" + output.string() + "' 2>&1").c_str());
    if (out) *out = ReadFileText(output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  ASSERT_EQ(sc("create Svc binPath= '" + script.string() + "' start= auto DisplayName= 'My service'", &out), 0);
  EXPECT_EQ(out, "[SC] CreateService SUCCESS\n");
  EXPECT_EQ(sc("create svc binPath= /bin/true", &out), 1);
  EXPECT_EQ(out, "[SC] CreateService FAILED 1073:\n\nThe specified service already exists.\n\n");
  EXPECT_EQ(sc("create x type= bogus binPath= /bin/true"), 1);

  ASSERT_EQ(sc("start svc", &out), 0);
  EXPECT_NE(out.find("        STATE              : 2  START_PENDING"), std::string::npos) << out;
  ServiceHandle service;
  ASSERT_EQ(ServiceHandle::Open(u"svc", service), ERROR_SUCCESS);
  const ServiceStatus status = WaitFor(service, SERVICE_RUNNING);
  started_.push_back(status.processId);
  EXPECT_EQ(status.currentState, SERVICE_RUNNING);
  EXPECT_NE(out.find("PID                : " + std::to_string(status.processId)), std::string::npos) << out;

  ASSERT_EQ(sc("query svc", &out), 0);
  EXPECT_EQ(out,
            "\nSERVICE_NAME: Svc \n"
            "        TYPE               : 10  WIN32_OWN_PROCESS  \n"
            "        STATE              : 4  RUNNING  \n"
            "                                (STOPPABLE, PAUSABLE, IGNORES_SHUTDOWN)\n"
            "        WIN32_EXIT_CODE    : 0  (0x0)\n"
            "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
            "        CHECKPOINT         : 0x0\n"
            "        WAIT_HINT          : 0x0\n\n");
  ASSERT_EQ(sc("config svc start= disabled", &out), 0);
  EXPECT_EQ(out, "[SC] ChangeServiceConfig SUCCESS\n");
  ASSERT_EQ(sc("stop svc", &out), 0);
  EXPECT_NE(out.find("STATE              : 1  STOPPED"), std::string::npos) << out;
  EXPECT_EQ(sc("start svc", &out), 1);
  EXPECT_NE(out.find("[SC] StartService FAILED 1058:"), std::string::npos) << out;
  EXPECT_EQ(sc("pause svc", &out), 1);
  EXPECT_NE(out.find("[SC] ControlService FAILED 1062:"), std::string::npos) << out;
  ASSERT_EQ(sc("delete svc", &out), 0);
  EXPECT_EQ(out, "[SC] DeleteService SUCCESS\n");
  EXPECT_EQ(sc("query svc", &out), 1);
  EXPECT_EQ(out, "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
                 "The specified service does not exist as an installed service.\n\n");
}

}  // namespace
}  // namespace Kestrilon::Platform
