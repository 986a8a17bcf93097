// "service": a service that must be running. Reads the entry's text (the service's key name). The repair
// starts it and waits while it reports progress; a paused service is continued (StartServiceAndWait
// leaves it paused, which would make the repair pass with the service still not running).
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "engine/repair_journal.h"
#include "engine/item_classes.h"
#include "engine/repair_refusal.h"
#include "platform/services/services.h"
#include "platform/text/text.h"

namespace Kestrilon::Assistant {
namespace {

using namespace Platform;
using Clock = std::chrono::steady_clock;

struct ServiceEntry {
  std::u16string name;
};

ServiceEntry Parse(const ConfigEntry& entry) { return {ToUtf16(entry.text)}; }

// A tenth of the wait hint, kept between one and ten seconds.
std::chrono::milliseconds PollInterval(const ServiceStatus& status) {
  return std::chrono::milliseconds(std::clamp<uint32_t>(status.waitHint / 10, 1000, 10000));
}

// Waits while the service stays in `pending`, as long as its checkpoint keeps advancing within its wait
// hint. False when it stopped advancing (`status` holds the last state seen); a failed query ends the wait
// with its error in `*error`.
bool WaitWhilePending(ServiceHandle& service, uint32_t pending, ServiceStatus& status, int32_t* error) {
  uint32_t checkPoint = status.checkPoint;
  Clock::time_point lastAdvance = Clock::now();
  while (status.currentState == pending) {
    std::this_thread::sleep_for(PollInterval(status));
    if (int32_t result = service.QueryStatus(status); result != ERROR_SUCCESS) {
      *error = result;
      return false;
    }
    if (status.checkPoint > checkPoint) {
      checkPoint = status.checkPoint;
      lastAdvance = Clock::now();
    } else if (Clock::now() - lastAdvance > std::chrono::milliseconds(status.waitHint)) {
      return false;
    }
  }
  return true;
}

class CheckFixService final : public ICheckFix {
 public:
  int32_t CheckEntry(const ConfigEntry& entry) override {
    ServiceHandle service;
    ServiceStatus status;
    if (ServiceHandle::Open(Parse(entry).name, service) != ERROR_SUCCESS) return kFail;
    if (service.QueryStatus(status) != ERROR_SUCCESS) return kFail;
    return status.currentState == SERVICE_RUNNING ? kPass : kFail;
  }

  Finding DescribeEntry(const ConfigEntry& entry) override {
    static constexpr const char* kStates[] = {"",        "stopped", "start pending", "stop pending",
                                              "running", "continue pending", "pause pending", "paused"};
    Finding finding{"", "running"};
    ServiceHandle service;
    ServiceStatus status;
    if (const int32_t error = ServiceHandle::Open(Parse(entry).name, service); error != ERROR_SUCCESS)
      finding.found = error == ERROR_SERVICE_DOES_NOT_EXIST ? "not installed" : "cannot be opened (error " + std::to_string(error) + ")";
    else if (service.QueryStatus(status) != ERROR_SUCCESS)
      finding.found = "its state cannot be read";
    else if (status.currentState >= 1 && status.currentState <= 7)
      finding.found = kStates[status.currentState];
    else
      finding.found = "state " + std::to_string(status.currentState);
    return finding;
  }

  int32_t FixEntry(const ConfigEntry& entry) override {
    ServiceHandle service;
    if (ServiceHandle::Open(Parse(entry).name, service) != ERROR_SUCCESS) return kFail;
    ServiceStatus status;
    if (service.QueryStatus(status) != ERROR_SUCCESS) return kFail;
    JournalTarget started;
    started.kind = JournalTarget::Kind::Service;
    started.location = ToUtf8(service.Name());
    return RecordChange(started, [&] {
      const HRESULT result = status.currentState == SERVICE_PAUSED || status.currentState == SERVICE_CONTINUE_PENDING
                                 ? ContinueAndWait(service, status)
                                 : StartServiceAndWait(service);
      if (Succeeded(result)) return kPass;
      return RepairFailed(DescribeTarget(started), result == E_ACCESSDENIED ? ERROR_ACCESS_DENIED : 0);
    });
  }

 private:
  // Continues a paused service and waits as for a start: 0 when it runs again, else a failure HRESULT.
  static HRESULT ContinueAndWait(ServiceHandle& service, ServiceStatus& status) {
    if (status.currentState == SERVICE_PAUSED) {
      if (int32_t result = service.Control(SERVICE_CONTROL_CONTINUE, status); result != ERROR_SUCCESS)
        return HResultFromWin32(result);
    }
    int32_t error = ERROR_SUCCESS;
    WaitWhilePending(service, SERVICE_CONTINUE_PENDING, status, &error);
    return status.currentState == SERVICE_RUNNING ? S_OK : E_FAIL;
  }
};

}  // namespace

HRESULT StartServiceAndWait(ServiceHandle& service) {
  ServiceStatus status;
  if (int32_t result = service.QueryStatus(status); result != ERROR_SUCCESS) return HResultFromWin32(result);

  int32_t error = ERROR_SUCCESS;
  // Starting already (someone else started it): its start decides, as one of ours would.
  if (status.currentState == SERVICE_START_PENDING) {
    WaitWhilePending(service, SERVICE_START_PENDING, status, &error);
    return status.currentState == SERVICE_RUNNING ? S_FALSE : E_FAIL;
  }
  // Running or paused: nothing to start.
  if (status.currentState != SERVICE_STOPPED && status.currentState != SERVICE_STOP_PENDING) return S_FALSE;

  if (!WaitWhilePending(service, SERVICE_STOP_PENDING, status, &error))
    return HResultFromWin32(error != ERROR_SUCCESS ? error : ERROR_TIMEOUT);

  // Started by someone else since the query: waited for as our own start.
  const int32_t started = service.Start();
  if (started != ERROR_SUCCESS && started != ERROR_SERVICE_ALREADY_RUNNING) return HResultFromWin32(started);
  if (int32_t result = service.QueryStatus(status); result != ERROR_SUCCESS) return HResultFromWin32(result);
  // Giving up (no progress within the wait hint, or a failed query) leaves the last state seen to decide.
  WaitWhilePending(service, SERVICE_START_PENDING, status, &error);
  if (status.currentState != SERVICE_RUNNING) return E_FAIL;
  return started == ERROR_SUCCESS ? S_OK : S_FALSE;
}

std::unique_ptr<ICheckFix> MakeCheckFixService() { return std::make_unique<CheckFixService>(); }

}  // namespace Kestrilon::Assistant
