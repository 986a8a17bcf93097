#pragma once
// The service manager: on Windows the SCM itself (services_win.cpp); on Linux the emulation over the
// machine image described here.
//
// Definitions live where Windows keeps them, HKLM\SYSTEM\CurrentControlSet\Services\<name> ("Type",
// "Start", "ErrorControl", "ImagePath", "DisplayName", "ObjectName", "DependOnService"), so a .reg
// export of a real machine means the same here. The run state of each service (state, checkpoint, wait
// hint, exit code, process id and start time) is kept in the image's folder services/, shared by every
// process using the image; each change happens under one lock and is written by rename, so a process
// that dies mid-way loses nothing.
//
// A start runs ImagePath (Windows command-line rules, environment variables expanded) for real,
// detached from the caller in a session of its own, and the state follows that process: the service
// runs while the process lives and is stopped once it has ended. The process is known by its pid and
// start time together, so a pid reused by another program is not taken for the service. Stop sends
// SIGTERM to the service's process group (stop-pending until it has ended), pause and continue send
// SIGSTOP and SIGCONT.
//
// A started service is start-pending (wait hint 2 s) until its program reports otherwise; a program
// that reports nothing counts as running once it has lived for half a second, and one that ends before
// is stopped, so a caller that waits for the start learns how it went. A service program that wants to
// report its own state (running, pending with checkpoints, paused) writes one line "STATE CHECKPOINT
// WAITHINT" (decimal numbers, the SERVICE_* values below) to the file named by
// $KESTRILON_SERVICE_STATUS_FILE, the counterpart of SetServiceStatus; the report holds while the process
// lives and until the next control.
//
// Results are Win32 error codes (platform/status.h): ERROR_SERVICE_DOES_NOT_EXIST (1060) for a name
// without definition, ERROR_SERVICE_DISABLED (1058) for a start of a disabled one, and so on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrilon::Platform {

// Service types ("Type").
inline constexpr uint32_t SERVICE_KERNEL_DRIVER = 0x1;
inline constexpr uint32_t SERVICE_FILE_SYSTEM_DRIVER = 0x2;
inline constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x20;
inline constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;

// Start types ("Start").
inline constexpr uint32_t SERVICE_BOOT_START = 0;
inline constexpr uint32_t SERVICE_SYSTEM_START = 1;
inline constexpr uint32_t SERVICE_AUTO_START = 2;
inline constexpr uint32_t SERVICE_DEMAND_START = 3;
inline constexpr uint32_t SERVICE_DISABLED = 4;

// Error control ("ErrorControl").
inline constexpr uint32_t SERVICE_ERROR_IGNORE = 0;
inline constexpr uint32_t SERVICE_ERROR_NORMAL = 1;
inline constexpr uint32_t SERVICE_ERROR_SEVERE = 2;
inline constexpr uint32_t SERVICE_ERROR_CRITICAL = 3;

// Current states.
inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_START_PENDING = 2;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;
inline constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr uint32_t SERVICE_PAUSED = 7;

// Controls, and the controls a running service accepts.
inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr uint32_t SERVICE_ACCEPT_STOP = 0x1;
inline constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;

// SERVICE_STATUS_PROCESS.
struct ServiceStatus {
  uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
  uint32_t currentState = SERVICE_STOPPED;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;  // milliseconds
  uint32_t processId = 0;
};

// A definition (QUERY_SERVICE_CONFIG). In a change, fields left empty keep their value.
struct ServiceConfig {
  std::optional<uint32_t> serviceType;
  std::optional<uint32_t> startType;
  std::optional<uint32_t> errorControl;
  std::optional<std::u16string> imagePath;    // REG_EXPAND_SZ
  std::optional<std::u16string> displayName;
  std::optional<std::u16string> objectName;   // the account, "LocalSystem" by default
  std::optional<std::vector<std::u16string>> dependencies;
  std::optional<bool> delayedAutoStart;       // "DelayedAutostart" (ChangeServiceConfig2W's delayed start)
};

// An open service (OpenServiceW on the image's service manager).
class ServiceHandle {
 public:
  // ERROR_SERVICE_DOES_NOT_EXIST when no definition has the name (compared without regard to case).
  static int32_t Open(std::u16string_view name, ServiceHandle& service);
  // CreateServiceW: ERROR_SERVICE_EXISTS when the name is taken, ERROR_INVALID_NAME for an empty name or
  // one holding a slash or backslash, ERROR_INVALID_PARAMETER without an image path or for a type that is
  // none (SERVICE_INTERACTIVE_PROCESS goes only with a Win32 type), ERROR_CIRCULAR_DEPENDENCY for a
  // service that depends on itself. Missing fields take
  // Windows' defaults (own process, demand start, normal error control, the name as display name).
  static int32_t Create(std::u16string_view name, const ServiceConfig& config, ServiceHandle& service);

  const std::u16string& Name() const { return name_; }  // as the definition spells it

  // QueryServiceStatusEx.
  int32_t QueryStatus(ServiceStatus& status) const;
  // QueryServiceConfigW, every field filled.
  int32_t QueryConfig(ServiceConfig& config) const;
  // ChangeServiceConfigW.
  int32_t ChangeConfig(const ServiceConfig& config);
  // StartServiceW: ERROR_SERVICE_DISABLED, ERROR_SERVICE_ALREADY_RUNNING, or the error of starting the
  // image (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT).
  int32_t Start();
  // ControlService: ERROR_SERVICE_NOT_ACTIVE when it is not running, ERROR_SERVICE_CANNOT_ACCEPT_CTRL
  // while it is pending, ERROR_INVALID_SERVICE_CONTROL for another control. `status` gets the state after.
  int32_t Control(uint32_t control, ServiceStatus& status);
  // DeleteService: removes the definition; a service still running goes on until it ends.
  int32_t Delete();

 private:
  std::u16string name_;
};

// What a service program reports about itself (SetServiceStatus), through the status file. The image's
// only: a Windows service program calls SetServiceStatus itself.
int32_t ReportServiceStatus(std::u16string_view name, uint32_t state, uint32_t checkPoint, uint32_t waitHint);

// Texts of the states and types as sc.exe prints them ("RUNNING", "WIN32_OWN_PROCESS").
std::string ServiceStateName(uint32_t state);
std::string ServiceTypeName(uint32_t type);

}  // namespace Kestrilon::Platform
