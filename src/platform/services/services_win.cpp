// The service manager on Windows: the SCM of the local machine. Each operation opens the manager and the
// service, acts and closes both, so a ServiceHandle holds only the service's name. Each asks for the
// rights of its one operation and no more (the manager only to connect, or to create; the service to
// query its status, to start it, ...), so a user who may only query a service reads its state, and an
// operation refused is refused with ERROR_ACCESS_DENIED. The checks the image makes before a create are
// made here too, so both systems refuse the same definitions the same way.
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/services.h"
#include "platform/status.h"
#include "platform/text/text.h"
#include "platform/win32_api.h"

namespace Kestrilon::Platform {
namespace {

// Owns a service-manager or service handle.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ScHandle() {
    if (handle_) ::CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

int32_t LastError() { return static_cast<int32_t>(::GetLastError()); }

// The manager, opened only to connect, and one service of it with the rights `access` of the operation;
// the error of whichever failed.
struct OpenService {
  ScHandle manager;
  ScHandle service;
  int32_t error = ERROR_SUCCESS;

  OpenService(std::u16string_view name, DWORD access)
      : manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)),
        service(manager ? ::OpenServiceW(manager.Get(), ToWide(name).c_str(), access) : nullptr),
        error(service ? ERROR_SUCCESS : LastError()) {}
};

// The right a control needs of the service.
DWORD ControlAccess(uint32_t control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE: return SERVICE_INTERROGATE;
    default: return SERVICE_USER_DEFINED_CONTROL;
  }
}

ServiceStatus FromProcessStatus(const SERVICE_STATUS_PROCESS& in) {
  ServiceStatus out;
  out.serviceType = in.dwServiceType;
  out.currentState = in.dwCurrentState;
  out.controlsAccepted = in.dwControlsAccepted;
  out.win32ExitCode = in.dwWin32ExitCode;
  out.serviceSpecificExitCode = in.dwServiceSpecificExitCode;
  out.checkPoint = in.dwCheckPoint;
  out.waitHint = in.dwWaitHint;
  out.processId = in.dwProcessId;
  return out;
}

int32_t QueryProcessStatus(SC_HANDLE service, ServiceStatus& status) {
  SERVICE_STATUS_PROCESS process{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof process,
                              &needed))
    return LastError();
  status = FromProcessStatus(process);
  return ERROR_SUCCESS;
}

// The optional text a W function takes: null keeps the value.
struct OptionalText {
  explicit OptionalText(const std::optional<std::u16string>& text) : present(text.has_value()) {
    if (present) wide = ToWide(*text);
  }
  const wchar_t* Get() const { return present ? wide.c_str() : nullptr; }
  bool present;
  std::wstring wide;
};

// Dependencies as the API takes them: each name null-terminated, then one more null.
struct DependencyList {
  explicit DependencyList(const std::optional<std::vector<std::u16string>>& names) : present(names.has_value()) {
    if (!present) return;
    for (const std::u16string& name : *names) {
      wide += ToWide(name);
      wide += L'\0';
    }
    wide += L'\0';
  }
  const wchar_t* Get() const { return present ? wide.c_str() : nullptr; }
  bool present;
  std::wstring wide;
};

// The null-separated list the API answers, as names.
std::vector<std::u16string> SplitDependencies(const wchar_t* list) {
  std::vector<std::u16string> names;
  for (const wchar_t* p = list; p && *p; p += std::wcslen(p) + 1) names.push_back(FromWide(p, std::wcslen(p)));
  return names;
}

// Windows XP has no delayed start (its ChangeServiceConfig2W knows no such level): an automatic service
// simply starts with the system there, and the definition made or changed before stands.
int32_t SetDelayedAutoStart(SC_HANDLE service, bool delayed) {
  SERVICE_DELAYED_AUTO_START_INFO info{delayed ? TRUE : FALSE};
  if (::ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info)) return ERROR_SUCCESS;
  const int32_t error = LastError();
  return error == ERROR_INVALID_LEVEL ? ERROR_SUCCESS : error;
}

DWORD OrNoChange(const std::optional<uint32_t>& value) { return value ? *value : SERVICE_NO_CHANGE; }

}  // namespace

int32_t ServiceHandle::Open(std::u16string_view name, ServiceHandle& service) {
  OpenService open(name, SERVICE_QUERY_STATUS);
  if (open.error != ERROR_SUCCESS) return open.error;
  // The name as the definition spells it: the manager maps the display name back to the key name.
  std::u16string spelled(name);
  const std::wstring wide = ToWide(name);
  wchar_t display[257];
  DWORD size = 257;
  if (::GetServiceDisplayNameW(open.manager.Get(), wide.c_str(), display, &size)) {
    wchar_t key[257];
    size = 257;
    if (::GetServiceKeyNameW(open.manager.Get(), display, key, &size) && EqualsIgnoreCase(FromWide(key, size), name))
      spelled = FromWide(key, size);
  }
  service.name_ = spelled;
  return ERROR_SUCCESS;
}

int32_t ServiceHandle::Create(std::u16string_view name, const ServiceConfig& config, ServiceHandle& service) {
  if (name.empty() || name.size() > 256 || name.find_first_of(u"\\/") != std::u16string_view::npos)
    return ERROR_INVALID_NAME;
  if (!config.imagePath || config.imagePath->empty()) return ERROR_INVALID_PARAMETER;
  const uint32_t type = config.serviceType.value_or(SERVICE_WIN32_OWN_PROCESS);
  const uint32_t base = type & ~SERVICE_INTERACTIVE_PROCESS;
  const bool win32 = base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
  const bool driver = base == SERVICE_KERNEL_DRIVER || base == SERVICE_FILE_SYSTEM_DRIVER;
  if (!(win32 || (driver && base == type))) return ERROR_INVALID_PARAMETER;
  if (config.dependencies) {
    for (const std::u16string& dependency : *config.dependencies)
      if (EqualsIgnoreCase(dependency, name)) return ERROR_CIRCULAR_DEPENDENCY;
  }
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) return LastError();
  const std::wstring wideName = ToWide(name);
  const std::wstring displayName = ToWide(config.displayName.value_or(std::u16string(name)));
  const std::wstring imagePath = ToWide(*config.imagePath);
  const OptionalText account(config.objectName);
  const DependencyList dependencies(config.dependencies);
  ScHandle created(::CreateServiceW(manager.Get(), wideName.c_str(), displayName.c_str(), SERVICE_CHANGE_CONFIG, type,
                                    config.startType.value_or(SERVICE_DEMAND_START),
                                    config.errorControl.value_or(SERVICE_ERROR_NORMAL), imagePath.c_str(), nullptr,
                                    nullptr, dependencies.Get(), account.Get(), nullptr));
  if (!created) return LastError();
  if (config.delayedAutoStart) {
    const int32_t error = SetDelayedAutoStart(created.Get(), *config.delayedAutoStart);
    if (error != ERROR_SUCCESS) return error;
  }
  service.name_ = std::u16string(name);
  return ERROR_SUCCESS;
}

int32_t ServiceHandle::QueryStatus(ServiceStatus& status) const {
  OpenService open(name_, SERVICE_QUERY_STATUS);
  if (open.error != ERROR_SUCCESS) return open.error;
  return QueryProcessStatus(open.service.Get(), status);
}

int32_t ServiceHandle::QueryConfig(ServiceConfig& config) const {
  OpenService open(name_, SERVICE_QUERY_CONFIG);
  if (open.error != ERROR_SUCCESS) return open.error;
  DWORD needed = 0;
  ::QueryServiceConfigW(open.service.Get(), nullptr, 0, &needed);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastError();
  std::vector<BYTE> buffer(needed);
  auto* info = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(open.service.Get(), info, needed, &needed)) return LastError();
  auto text = [](const wchar_t* value) { return value ? FromWide(value, std::wcslen(value)) : std::u16string(); };
  config = ServiceConfig{};
  config.serviceType = info->dwServiceType;
  config.startType = info->dwStartType;
  config.errorControl = info->dwErrorControl;
  config.imagePath = text(info->lpBinaryPathName);
  config.displayName = text(info->lpDisplayName);
  config.objectName = text(info->lpServiceStartName);
  config.dependencies = SplitDependencies(info->lpDependencies);
  SERVICE_DELAYED_AUTO_START_INFO delayed{};
  config.delayedAutoStart = ::QueryServiceConfig2W(open.service.Get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                                   reinterpret_cast<BYTE*>(&delayed), sizeof delayed, &needed) &&
                            delayed.fDelayedAutostart;
  return ERROR_SUCCESS;
}

int32_t ServiceHandle::ChangeConfig(const ServiceConfig& config) {
  if (config.dependencies) {
    for (const std::u16string& dependency : *config.dependencies)
      if (EqualsIgnoreCase(dependency, name_)) return ERROR_CIRCULAR_DEPENDENCY;
  }
  OpenService open(name_, SERVICE_CHANGE_CONFIG);
  if (open.error != ERROR_SUCCESS) return open.error;
  const OptionalText imagePath(config.imagePath), displayName(config.displayName), account(config.objectName);
  const DependencyList dependencies(config.dependencies);
  if (!::ChangeServiceConfigW(open.service.Get(), OrNoChange(config.serviceType), OrNoChange(config.startType),
                              OrNoChange(config.errorControl), imagePath.Get(), nullptr, nullptr, dependencies.Get(),
                              account.Get(), nullptr, displayName.Get()))
    return LastError();
  return config.delayedAutoStart ? SetDelayedAutoStart(open.service.Get(), *config.delayedAutoStart) : ERROR_SUCCESS;
}

int32_t ServiceHandle::Start() {
  OpenService open(name_, SERVICE_START);
  if (open.error != ERROR_SUCCESS) return open.error;
  return ::StartServiceW(open.service.Get(), 0, nullptr) ? ERROR_SUCCESS : LastError();
}

int32_t ServiceHandle::Control(uint32_t control, ServiceStatus& status) {
  OpenService open(name_, ControlAccess(control));
  if (open.error != ERROR_SUCCESS) return open.error;
  SERVICE_STATUS after{};
  const bool sent = ::ControlService(open.service.Get(), control, &after);
  const int32_t error = sent ? ERROR_SUCCESS : LastError();
  // The state after, with the process the plain SERVICE_STATUS leaves out, when the user may query it.
  const OpenService query(name_, SERVICE_QUERY_STATUS);
  if ((query.error != ERROR_SUCCESS || QueryProcessStatus(query.service.Get(), status) != ERROR_SUCCESS) && sent) {
    status = ServiceStatus{};
    status.serviceType = after.dwServiceType;
    status.currentState = after.dwCurrentState;
    status.controlsAccepted = after.dwControlsAccepted;
    status.win32ExitCode = after.dwWin32ExitCode;
    status.serviceSpecificExitCode = after.dwServiceSpecificExitCode;
    status.checkPoint = after.dwCheckPoint;
    status.waitHint = after.dwWaitHint;
  }
  return error;
}

int32_t ServiceHandle::Delete() {
  OpenService open(name_, DELETE);
  if (open.error != ERROR_SUCCESS) return open.error;
  return ::DeleteService(open.service.Get()) ? ERROR_SUCCESS : LastError();
}

}  // namespace Kestrilon::Platform
