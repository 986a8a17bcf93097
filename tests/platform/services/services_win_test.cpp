// The service manager on Windows: definitions the SCM keeps in the registry, and a real service program
// (kestrilon_test_service.exe, built beside this test) that the SCM starts, pauses and stops.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/status.h"
#include "support/systems.h"
#include "support/temp_machine.h"
#include "platform/win32_api.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

fs::path TestServiceProgram() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path() / L"kestrilon_test_service.exe";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServicesTest : public ::testing::Test {
 protected:
  // The services a test made are stopped and deleted again: the SCM is the machine's.
  ~ServicesTest() override {
    for (const std::u16string& name : created_) {
      ServiceHandle service;
      if (ServiceHandle::Open(name, service) != ERROR_SUCCESS) continue;
      ServiceStatus status;
      service.Control(SERVICE_CONTROL_STOP, status);
      WaitFor(service, SERVICE_STOPPED);
      service.Delete();
    }
  }

  ServiceHandle Define(std::u16string_view name, std::u16string_view arguments, uint32_t start = SERVICE_DEMAND_START) {
    ServiceConfig config;
    config.imagePath = u"\"" + TestServiceProgram().u16string() + u"\" " + std::u16string(arguments);
    config.startType = start;
    return Create(name, config);
  }
  ServiceHandle Create(std::u16string_view name, const ServiceConfig& config) {
    ServiceHandle service;
    EXPECT_EQ(ServiceHandle::Create(name, config, service), ERROR_SUCCESS);
    created_.emplace_back(name);
    return service;
  }

  static ServiceStatus Status(const ServiceHandle& service) {
    ServiceStatus status;
    EXPECT_EQ(service.QueryStatus(status), ERROR_SUCCESS);
    return status;
  }

  // Polls until the service reaches `state` (or ten seconds pass: Wine starts a process slowly).
  static ServiceStatus WaitFor(const ServiceHandle& service, uint32_t state) {
    ServiceStatus status = Status(service);
    for (int i = 0; i < 200 && status.currentState != state; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      status = Status(service);
    }
    return status;
  }

  Testing::TempMachine machine_;
  std::vector<std::u16string> created_;
};

TEST_F(ServicesTest, DefinitionLivesInTheRegistryAndReadsBackThroughTheManager) {
  ServiceConfig definition;
  definition.imagePath = u"\"" + TestServiceProgram().u16string() + u"\" run";
  definition.startType = SERVICE_AUTO_START;
  definition.dependencies = std::vector<std::u16string>{u"RpcSs"};
  Create(u"KDemo", definition);
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(RegistryRoot::LocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\kdemo", KEY_READ, key),
            ERROR_SUCCESS);
  uint32_t type = 0, start = 0;
  std::u16string displayName;
  EXPECT_EQ(key.GetDword(u"Type", type), ERROR_SUCCESS);
  EXPECT_EQ(type, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(key.GetDword(u"Start", start), ERROR_SUCCESS);
  EXPECT_EQ(start, SERVICE_AUTO_START);
  EXPECT_EQ(key.GetString(u"DisplayName", displayName), ERROR_SUCCESS);
  EXPECT_EQ(displayName, u"KDemo");
  std::vector<std::u16string> dependencies;
  EXPECT_EQ(key.GetMultiString(u"DependOnService", dependencies), ERROR_SUCCESS);
  EXPECT_EQ(dependencies, std::vector<std::u16string>{u"RpcSs"});

  ServiceHandle byOtherCase;
  ASSERT_EQ(ServiceHandle::Open(u"KDEMO", byOtherCase), ERROR_SUCCESS);
  EXPECT_EQ(byOtherCase.Name(), u"KDemo");

  ServiceConfig change;
  change.startType = SERVICE_DISABLED;
  change.displayName = u"Kestrilon demo";
  ASSERT_EQ(byOtherCase.ChangeConfig(change), ERROR_SUCCESS);
  ServiceConfig config;
  ASSERT_EQ(byOtherCase.QueryConfig(config), ERROR_SUCCESS);
  EXPECT_EQ(config.startType, SERVICE_DISABLED);
  EXPECT_EQ(config.serviceType, SERVICE_WIN32_OWN_PROCESS);  // kept
  EXPECT_EQ(config.displayName, u"Kestrilon demo");
  // Wine's QueryServiceConfigW leaves the dependencies out (the registry above holds them).
  if (!Testing::RunningUnderWine()) {
    EXPECT_EQ(config.dependencies, std::vector<std::u16string>{u"RpcSs"});
  }
  ASSERT_TRUE(config.imagePath);
  EXPECT_NE(config.imagePath->find(u"kestrilon_test_service.exe"), std::u16string::npos);
  change = ServiceConfig{};
  change.dependencies = std::vector<std::u16string>{u"kdemo"};
  EXPECT_EQ(byOtherCase.ChangeConfig(change), ERROR_CIRCULAR_DEPENDENCY);

  ServiceConfig plain;
  ServiceHandle again;
  plain.imagePath = u"C:\\windows\\system32\\notepad.exe";
  EXPECT_EQ(ServiceHandle::Create(u"kdemo", plain, again), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(ServiceHandle::Create(u"a\\b", plain, again), ERROR_INVALID_NAME);
  EXPECT_EQ(ServiceHandle::Create(u"noimage", ServiceConfig{}, again), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ServiceHandle::Open(u"nosuch", again), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServicesTest, StateFollowsTheServiceProgramThroughItsControls) {
  const fs::path marker = machine_.Root() / "started";
  ServiceHandle service = Define(u"demo", u"run \"" + marker.u16string() + u"\"");
  EXPECT_EQ(Status(service).currentState, SERVICE_STOPPED);
  ASSERT_EQ(service.Start(), ERROR_SUCCESS);
  ServiceStatus status = WaitFor(service, SERVICE_RUNNING);
  EXPECT_EQ(status.currentState, SERVICE_RUNNING);
  EXPECT_EQ(status.controlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE);
  EXPECT_NE(status.processId, 0u);
  EXPECT_EQ(service.Start(), ERROR_SERVICE_ALREADY_RUNNING);
  for (int i = 0; i < 100 && ReadText(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadText(marker), "run demo\n");

  ASSERT_EQ(service.Control(SERVICE_CONTROL_PAUSE, status), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor(service, SERVICE_PAUSED).currentState, SERVICE_PAUSED);
  ASSERT_EQ(service.Control(SERVICE_CONTROL_CONTINUE, status), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor(service, SERVICE_RUNNING).currentState, SERVICE_RUNNING);

  ASSERT_EQ(service.Control(SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);
  status = WaitFor(service, SERVICE_STOPPED);
  EXPECT_EQ(status.currentState, SERVICE_STOPPED);
  EXPECT_EQ(status.win32ExitCode, 0u);
  EXPECT_EQ(service.Control(SERVICE_CONTROL_STOP, status), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServicesTest, StartErrors) {
  ServiceHandle disabled = Define(u"off", u"run", SERVICE_DISABLED);
  EXPECT_EQ(disabled.Start(), ERROR_SERVICE_DISABLED);
  EXPECT_EQ(Status(disabled).currentState, SERVICE_STOPPED);

  ServiceConfig config;
  config.imagePath = u"C:\\Program Files\\Nobody\\nosuch.exe";
  ServiceHandle missing = Create(u"missing", config);
  EXPECT_EQ(missing.Start(), ERROR_FILE_NOT_FOUND);

  // A definition deleted meanwhile answers as a missing service.
  ServiceHandle gone = Define(u"gone", u"run");
  ASSERT_EQ(gone.Delete(), ERROR_SUCCESS);
  ServiceStatus status;
  EXPECT_EQ(gone.QueryStatus(status), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(gone.Start(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServicesTest, AProgramThatEndsOnItsOwnLeavesTheServiceStopped) {
  KESTRILON_SKIP_UNDER_WINE("Wine's service manager keeps a service running after its process has ended");
  ServiceHandle service = Define(u"short", u"exit");
  ASSERT_EQ(service.Start(), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor(service, SERVICE_STOPPED).currentState, SERVICE_STOPPED);
  EXPECT_EQ(service.Start(), ERROR_SUCCESS);  // and it can be started again
}

TEST_F(ServicesTest, AServiceReportsItsOwnPendingState) {
  ServiceHandle service = Define(u"reporter", u"pending");
  ASSERT_EQ(service.Start(), ERROR_SUCCESS);
  ServiceStatus status = Status(service);
  for (int i = 0; i < 100 && status.checkPoint != 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = Status(service);
  }
  EXPECT_EQ(status.currentState, SERVICE_START_PENDING);
  EXPECT_EQ(status.checkPoint, 3u);
  EXPECT_EQ(status.waitHint, 1500u);
  EXPECT_EQ(service.Control(SERVICE_CONTROL_PAUSE, status), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(WaitFor(service, SERVICE_RUNNING).currentState, SERVICE_RUNNING);
}

}  // namespace
}  // namespace Kestrilon::Platform
