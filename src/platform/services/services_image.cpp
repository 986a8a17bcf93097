// The service manager emulated over the machine image: definitions in the image's registry, run state
// in the image's folder services/, services run as real detached processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/fd/fd.h"
#include "platform/fs/fs.h"
#include "platform/machine/machine_image.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/status.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";
// How long a stop may take before a caller gives up, as a service would announce it.
constexpr uint32_t kStopWaitHintMs = 2000;
// A program that reports nothing counts as running once it has lived this long; until then it is
// start-pending with kStartWaitHintMs as its wait hint, so a caller waiting for the start sees it end.
constexpr int64_t kStartGraceMs = 500;
constexpr uint32_t kStartWaitHintMs = 2000;

// The manager's record of one service's run.
struct RunRecord {
  uint32_t state = SERVICE_STOPPED;
  int64_t pid = 0;
  uint64_t startTime = 0;  // the process's start time in clock ticks since boot (/proc/PID/stat)
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  uint32_t exitCode = 0;
  int64_t startedMs = 0;  // when the start was made, on the system-wide monotonic clock
};

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

fs::path RunStateFolder() { return MachineImage::Current().Root() / "services"; }

// File names from service names: lower case, anything but letters, digits, '.', '_' and '-' as %XX.
std::string FileKey(std::u16string_view name) {
  std::string key;
  for (unsigned char c : ToUtf8(AsciiLower(name))) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      key += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      key += escaped;
    }
  }
  return key;
}
fs::path RecordPath(std::u16string_view name) { return RunStateFolder() / (FileKey(name) + ".state"); }
fs::path ReportPath(std::u16string_view name) { return RunStateFolder() / (FileKey(name) + ".report"); }

// The image-wide lock of the run state, held for each read-modify-write.
class RunStateLock {
 public:
  RunStateLock() {
    std::error_code error;
    fs::create_directories(RunStateFolder(), error);
    lock_.Reset(::open((RunStateFolder() / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock_.IsOpen())
      while (::flock(lock_.Get(), LOCK_EX) != 0 && errno == EINTR) {
      }
  }

 private:
  UniqueFd lock_;  // closing releases the lock
};

// Writes beside the target and renames over it, so a reader or a crash never sees half a file.
bool WriteAtomically(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) fs::remove(temporary, error);
  return !error;
}

RunRecord LoadRecord(std::u16string_view name) {
  RunRecord record;
  std::ifstream in(RecordPath(name));
  std::string word;
  while (in >> word) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = word.substr(0, equals);
    const uint64_t value = std::strtoull(word.c_str() + equals + 1, nullptr, 10);
    if (key == "state") record.state = static_cast<uint32_t>(value);
    else if (key == "pid") record.pid = static_cast<int64_t>(value);
    else if (key == "start") record.startTime = value;
    else if (key == "checkpoint") record.checkPoint = static_cast<uint32_t>(value);
    else if (key == "waithint") record.waitHint = static_cast<uint32_t>(value);
    else if (key == "exit") record.exitCode = static_cast<uint32_t>(value);
    else if (key == "since") record.startedMs = static_cast<int64_t>(value);
  }
  if (record.state < SERVICE_STOPPED || record.state > SERVICE_PAUSED) record = RunRecord{};
  return record;
}

bool SaveRecord(std::u16string_view name, const RunRecord& record) {
  std::ostringstream text;
  text << "state=" << record.state << " pid=" << record.pid << " start=" << record.startTime
       << " checkpoint=" << record.checkPoint << " waithint=" << record.waitHint << " exit=" << record.exitCode
       << " since=" << record.startedMs << "\n";
  return WriteAtomically(RecordPath(name), text.str());
}

struct Report {
  uint32_t state = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};
std::optional<Report> LoadReport(std::u16string_view name) {
  std::ifstream in(ReportPath(name));
  Report report;
  if (!(in >> report.state >> report.checkPoint >> report.waitHint)) return std::nullopt;
  if (report.state < SERVICE_STOPPED || report.state > SERVICE_PAUSED) return std::nullopt;
  return report;
}
void RemoveReport(std::u16string_view name) {
  std::error_code error;
  fs::remove(ReportPath(name), error);
}

// The start time of a live process (not a zombie), from /proc/PID/stat.
std::optional<uint64_t> ProcessStartTime(int64_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const size_t nameEnd = line.rfind(')');  // the command name may hold spaces and parentheses
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(nameEnd + 1));
  std::string field;
  // Fields after the name: 3 state, ... 22 start time.
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 3 && (field == "Z" || field == "X" || field == "x")) return std::nullopt;
    if (number == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return std::nullopt;
}

bool ProcessIsAlive(const RunRecord& record) {
  const std::optional<uint64_t> started = ProcessStartTime(record.pid);
  return started && *started == record.startTime;
}

// Brings the record up to date with its process: a service whose process has ended is stopped (exit code
// 0 when it was asked to stop, ERROR_PROCESS_ABORTED otherwise) and its report is dropped. Call locked.
RunRecord RefreshRecord(std::u16string_view name) {
  RunRecord record = LoadRecord(name);
  if (record.pid != 0 && !ProcessIsAlive(record)) {
    record.exitCode = record.state == SERVICE_STOP_PENDING ? 0 : static_cast<uint32_t>(ERROR_PROCESS_ABORTED);
    record.state = SERVICE_STOPPED;
    record.pid = 0;
    record.startTime = 0;
    record.checkPoint = 0;
    record.waitHint = 0;
    record.startedMs = 0;
    RemoveReport(name);
    SaveRecord(name, record);
  }
  return record;
}

// The status callers see: the record, or while the process lives what the service last reported. A start
// that nothing reported on is running once the process has outlived the grace.
ServiceStatus StatusOf(std::u16string_view name, const RunRecord& record, uint32_t type) {
  ServiceStatus status;
  status.serviceType = type;
  status.currentState = record.state;
  status.checkPoint = record.checkPoint;
  status.waitHint = record.waitHint;
  if (record.state == SERVICE_START_PENDING && MonotonicMs() - record.startedMs >= kStartGraceMs) {
    status.currentState = SERVICE_RUNNING;
    status.waitHint = 0;
  }
  status.win32ExitCode = record.exitCode;
  if (record.pid != 0) {
    status.processId = static_cast<uint32_t>(record.pid);
    if (const std::optional<Report> report = LoadReport(name)) {
      // A live process is not stopped, whatever it wrote: it is on its way there.
      status.currentState = report->state == SERVICE_STOPPED ? SERVICE_STOP_PENDING : report->state;
      status.checkPoint = report->checkPoint;
      status.waitHint = report->waitHint;
    }
  }
  if (status.currentState == SERVICE_RUNNING || status.currentState == SERVICE_PAUSED)
    status.controlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  return status;
}

int32_t OpenDefinition(std::u16string_view name, uint32_t access, RegistryKey& key) {
  if (name.empty() || name.find_first_of(u"\\/") != std::u16string_view::npos) return ERROR_SERVICE_DOES_NOT_EXIST;
  std::u16string path(kServicesKey);
  path += name;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, path, access, key) != ERROR_SUCCESS) return ERROR_SERVICE_DOES_NOT_EXIST;
  uint32_t type = 0;
  // A key without "Type" is a leftover or a parameters folder, not a service.
  if (key.GetDword(u"Type", type) != ERROR_SUCCESS) return ERROR_SERVICE_DOES_NOT_EXIST;
  return ERROR_SUCCESS;
}

int32_t Win32ErrorOfStart(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES: case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    default: return ERROR_FILE_NOT_FOUND;
  }
}

int32_t WriteConfig(RegistryKey& key, const ServiceConfig& config) {
  int32_t result = ERROR_SUCCESS;
  auto keep = [&](int32_t r) {
    if (result == ERROR_SUCCESS) result = r;
  };
  if (config.startType) keep(key.SetDword(u"Start", *config.startType));
  if (config.errorControl) keep(key.SetDword(u"ErrorControl", *config.errorControl));
  if (config.imagePath) keep(key.SetString(u"ImagePath", *config.imagePath, REG_EXPAND_SZ));
  if (config.displayName) keep(key.SetString(u"DisplayName", *config.displayName));
  if (config.objectName) keep(key.SetString(u"ObjectName", *config.objectName));
  if (config.dependencies) keep(key.SetMultiString(u"DependOnService", *config.dependencies));
  if (config.delayedAutoStart) keep(key.SetDword(u"DelayedAutostart", *config.delayedAutoStart ? 1 : 0));
  // "Type" last: a definition counts as a service once it has one, so a half-written one never does.
  if (config.serviceType) keep(key.SetDword(u"Type", *config.serviceType));
  return result;
}

}  // namespace

int32_t ServiceHandle::Open(std::u16string_view name, ServiceHandle& service) {
  RegistryKey key;
  const int32_t result = OpenDefinition(name, KEY_READ, key);
  if (result != ERROR_SUCCESS) return result;
  // The name as the definition spells it, whatever case the caller used.
  service.name_ = std::u16string(name);
  RegistryKey services;
  std::u16string subKey;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, kServicesKey.substr(0, kServicesKey.size() - 1), KEY_READ, services) ==
      ERROR_SUCCESS) {
    for (uint32_t index = 0; services.EnumKey(index, subKey) == ERROR_SUCCESS; ++index) {
      if (EqualsIgnoreCase(subKey, name)) {
        service.name_ = subKey;
        break;
      }
    }
  }
  return ERROR_SUCCESS;
}

int32_t ServiceHandle::Create(std::u16string_view name, const ServiceConfig& config, ServiceHandle& service) {
  if (name.empty() || name.size() > 256 || name.find_first_of(u"\\/") != std::u16string_view::npos)
    return ERROR_INVALID_NAME;
  if (!config.imagePath || config.imagePath->empty()) return ERROR_INVALID_PARAMETER;
  if (config.serviceType) {
    const uint32_t base = *config.serviceType & ~SERVICE_INTERACTIVE_PROCESS;
    const bool win32 = base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
    const bool driver = base == SERVICE_KERNEL_DRIVER || base == SERVICE_FILE_SYSTEM_DRIVER;
    if (!(win32 || (driver && base == *config.serviceType))) return ERROR_INVALID_PARAMETER;
  }
  if (config.dependencies) {
    for (const std::u16string& dependency : *config.dependencies)
      if (EqualsIgnoreCase(dependency, name)) return ERROR_CIRCULAR_DEPENDENCY;
  }
  RunStateLock lock;
  RegistryKey existing;
  if (OpenDefinition(name, KEY_READ, existing) == ERROR_SUCCESS) return ERROR_SERVICE_EXISTS;
  ServiceConfig full = config;
  if (!full.serviceType) full.serviceType = SERVICE_WIN32_OWN_PROCESS;
  if (!full.startType) full.startType = SERVICE_DEMAND_START;
  if (!full.errorControl) full.errorControl = SERVICE_ERROR_NORMAL;
  if (!full.displayName) full.displayName = std::u16string(name);
  if (!full.objectName && (*full.serviceType & (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)))
    full.objectName = u"LocalSystem";
  RegistryKey key;
  std::u16string path(kServicesKey);
  path += name;
  int32_t result = RegistryKey::Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, key);
  if (result == ERROR_SUCCESS) result = WriteConfig(key, full);
  if (result != ERROR_SUCCESS) return result;
  service.name_ = std::u16string(name);
  return ERROR_SUCCESS;
}

int32_t ServiceHandle::QueryConfig(ServiceConfig& config) const {
  RegistryKey key;
  const int32_t result = OpenDefinition(name_, KEY_READ, key);
  if (result != ERROR_SUCCESS) return result;
  config = ServiceConfig{};
  uint32_t number = 0;
  std::u16string text;
  std::vector<std::u16string> texts;
  config.serviceType = key.GetDword(u"Type", number) == ERROR_SUCCESS ? number : 0;
  config.startType = key.GetDword(u"Start", number) == ERROR_SUCCESS ? number : SERVICE_DEMAND_START;
  config.errorControl = key.GetDword(u"ErrorControl", number) == ERROR_SUCCESS ? number : SERVICE_ERROR_NORMAL;
  config.imagePath = key.GetString(u"ImagePath", text) == ERROR_SUCCESS ? text : u"";
  config.displayName = key.GetString(u"DisplayName", text) == ERROR_SUCCESS ? text : name_;
  config.objectName = key.GetString(u"ObjectName", text) == ERROR_SUCCESS ? text : u"";
  config.dependencies =
      key.GetMultiString(u"DependOnService", texts) == ERROR_SUCCESS ? texts : std::vector<std::u16string>{};
  config.delayedAutoStart = key.GetDword(u"DelayedAutostart", number) == ERROR_SUCCESS && number != 0;
  return ERROR_SUCCESS;
}

int32_t ServiceHandle::ChangeConfig(const ServiceConfig& config) {
  RunStateLock lock;
  RegistryKey key;
  const int32_t result = OpenDefinition(name_, KEY_ALL_ACCESS, key);
  if (result != ERROR_SUCCESS) return result;
  return WriteConfig(key, config);
}

int32_t ServiceHandle::QueryStatus(ServiceStatus& status) const {
  RegistryKey key;
  int32_t result = OpenDefinition(name_, KEY_READ, key);
  if (result != ERROR_SUCCESS) return result;
  uint32_t type = SERVICE_WIN32_OWN_PROCESS;
  key.GetDword(u"Type", type);
  RunStateLock lock;
  status = StatusOf(name_, RefreshRecord(name_), type);
  return ERROR_SUCCESS;
}

int32_t ServiceHandle::Start() {
  ServiceConfig config;
  int32_t result = QueryConfig(config);
  if (result != ERROR_SUCCESS) return result;
  if (*config.startType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  RunStateLock lock;
  RunRecord record = RefreshRecord(name_);
  if (record.pid != 0) return ERROR_SERVICE_ALREADY_RUNNING;

  const std::u16string commandLine = ExpandEnvironmentStrings(*config.imagePath);
  std::optional<ResolvedCommand> command = ResolveCommandLine(commandLine);
  if (!command) return ERROR_FILE_NOT_FOUND;
  StartOptions options;
  options.detached = true;
  // The service finds its own image, name and status file.
  options.environment = {"KESTRILON_MACHINE=" + MachineImage::Current().Root().string(),
                         "KESTRILON_SERVICE_NAME=" + ToUtf8(name_),
                         "KESTRILON_SERVICE_STATUS_FILE=" + ReportPath(name_).string()};
  ChildProcess process;
  int error = 0;
  if (!ChildProcess::Start(command->argv, options, &process, &error)) return Win32ErrorOfStart(error);

  record = RunRecord{};
  record.state = SERVICE_START_PENDING;  // until it reports, or has lived through the grace
  record.waitHint = kStartWaitHintMs;
  record.startedMs = MonotonicMs();
  record.pid = process.Id();
  // A program that has ended already has no start time; the next query finds it stopped.
  record.startTime = ProcessStartTime(record.pid).value_or(0);
  SaveRecord(name_, record);
  return ERROR_SUCCESS;
}

int32_t ServiceHandle::Control(uint32_t control, ServiceStatus& status) {
  RegistryKey key;
  int32_t result = OpenDefinition(name_, KEY_READ, key);
  if (result != ERROR_SUCCESS) return result;
  uint32_t type = SERVICE_WIN32_OWN_PROCESS;
  key.GetDword(u"Type", type);
  if (control < SERVICE_CONTROL_STOP || control > SERVICE_CONTROL_INTERROGATE) return ERROR_INVALID_SERVICE_CONTROL;
  {
    RunStateLock lock;
    RunRecord record = RefreshRecord(name_);
    status = StatusOf(name_, record, type);
    if (record.pid == 0) return ERROR_SERVICE_NOT_ACTIVE;
    if (control == SERVICE_CONTROL_INTERROGATE) return ERROR_SUCCESS;
    const uint32_t state = status.currentState;
    if (state != SERVICE_RUNNING && state != SERVICE_PAUSED) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // The service leads its own process group (its own session), so its helpers get the signal too.
    const pid_t group = static_cast<pid_t>(-record.pid);
    if (control == SERVICE_CONTROL_STOP) {
      ::kill(group, SIGTERM);
      if (state == SERVICE_PAUSED) ::kill(group, SIGCONT);  // a stopped process cannot handle the request
      record.state = SERVICE_STOP_PENDING;
      record.waitHint = kStopWaitHintMs;
    } else if (control == SERVICE_CONTROL_PAUSE) {
      if (state == SERVICE_RUNNING) ::kill(group, SIGSTOP);
      record.state = SERVICE_PAUSED;
      record.waitHint = 0;
    } else {
      if (state == SERVICE_PAUSED) ::kill(group, SIGCONT);
      record.state = SERVICE_RUNNING;
      record.waitHint = 0;
    }
    record.checkPoint = 0;
    RemoveReport(name_);  // the control supersedes what the service said before it
    SaveRecord(name_, record);
    status = StatusOf(name_, record, type);
  }
  if (control == SERVICE_CONTROL_STOP) {
    // Most programs end at once; give them a moment so the answer is usually the final state.
    for (int i = 0; i < 25 && status.currentState == SERVICE_STOP_PENDING; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      QueryStatus(status);
    }
  }
  return ERROR_SUCCESS;
}

int32_t ServiceHandle::Delete() {
  RunStateLock lock;
  RegistryKey services;
  int32_t result = OpenDefinition(name_, KEY_READ, services);
  if (result != ERROR_SUCCESS) return result;
  result = RegistryKey::Open(HKEY_LOCAL_MACHINE, std::u16string(kServicesKey.substr(0, kServicesKey.size() - 1)),
                             KEY_ALL_ACCESS, services);
  if (result == ERROR_SUCCESS) result = services.DeleteTree(name_);  // the key with its sub-keys
  if (result != ERROR_SUCCESS) return result;
  if (RefreshRecord(name_).pid == 0) {
    std::error_code error;
    fs::remove(RecordPath(name_), error);
    RemoveReport(name_);
  }
  return ERROR_SUCCESS;
}

int32_t ReportServiceStatus(std::u16string_view name, uint32_t state, uint32_t checkPoint, uint32_t waitHint) {
  if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) return ERROR_INVALID_PARAMETER;
  ServiceHandle service;
  const int32_t result = ServiceHandle::Open(name, service);
  if (result != ERROR_SUCCESS) return result;
  RunStateLock lock;
  const std::string line =
      std::to_string(state) + " " + std::to_string(checkPoint) + " " + std::to_string(waitHint) + "\n";
  return WriteAtomically(ReportPath(service.Name()), line) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace Kestrilon::Platform
