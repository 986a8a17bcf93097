// kestrilon-machine sc: the image's services with the syntax and output of Windows sc.exe.
//   sc create NAME binPath= PATH [type= own|share|kernel|filesys|interact]...
//             [start= boot|system|auto|delayed-auto|demand|disabled] [error= normal|severe|critical|ignore]
//             [DisplayName= TEXT] [depend= A/B] [obj= ACCOUNT] [tag= yes|no]
//   sc config NAME [the same options]
//   sc start|stop|pause|continue|query|queryex|qc|delete NAME
//   sc query                      (every service that is not stopped)
// Options are written as sc.exe takes them, "name= value" (the value its own argument); "name=value"
// is accepted too. Messages go to standard output as sc.exe writes them.
#include <cstdio>
#include <map>
#include <optional>
#include <vector>
#include <string>

#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/status.h"
#include "platform/text/text.h"
#include "tools/kestrilon-machine/commands.h"

namespace Kestrilon::Tools {

namespace {

using namespace Kestrilon::Platform;

// The Windows message text for each error code sc.exe can report here; codes not listed get a
// generic sentence.
const char* ErrorText(int32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_BAD_EXE_FORMAT: return "%1 is not a valid Win32 application.";
    case ERROR_INVALID_SERVICE_CONTROL: return "The requested control is not valid for this service.";
    case ERROR_SERVICE_ALREADY_RUNNING: return "An instance of the service is already running.";
    case ERROR_SERVICE_DISABLED:
      return "The service cannot be started, either because it is disabled or because it has no enabled devices "
             "associated with it.";
    case ERROR_SERVICE_DOES_NOT_EXIST: return "The specified service does not exist as an installed service.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "The service cannot accept control messages at this time.";
    case ERROR_SERVICE_NOT_ACTIVE: return "The service has not been started.";
    case ERROR_SERVICE_EXISTS: return "The specified service already exists.";
    case ERROR_CIRCULAR_DEPENDENCY: return "Circular service dependency was specified.";
    default: return "The operation could not be completed.";
  }
}

// Prints sc.exe's failure block, the operation name and the number before the message, to stdout,
// and returns 1.
int Failed(const char* operation, int32_t error) {
  std::printf("[SC] %s FAILED %d:\n\n%s\n\n", operation, error, ErrorText(error));
  return 1;
}

// For malformed command lines: the problem, then the usage, on stderr; returns 1.
int Usage(const char* problem) {
  std::fprintf(stderr,
               "kestrilon-machine sc: %s\n"
               "usage: sc create|config NAME [binPath= PATH] [type= own|share|kernel|filesys|interact]... "
               "[start= boot|system|auto|delayed-auto|demand|disabled] [error= normal|severe|critical|ignore] "
               "[DisplayName= TEXT] [depend= A/B] [obj= ACCOUNT] [tag= yes|no]\n"
               "       sc start|stop|pause|continue|query|queryex|qc|delete NAME\n",
               problem);
  return 1;
}

// Lower-case hex without "0x", so 16 gives "10"; sixteen bytes hold the eight digits a 32-bit
// value needs.
std::string Hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", value);
  return buffer;
}

// The STOPPABLE and PAUSABLE words come from the accepted-controls bits, IGNORES_SHUTDOWN is
// always printed, and extended (queryex and start) adds PID and FLAGS, with PID shown as 0 for a
// stopped service.
void PrintStatus(const std::u16string& name, const ServiceStatus& status, bool extended) {
  const bool active = status.currentState != SERVICE_STOPPED;
  const bool stoppable = status.controlsAccepted & SERVICE_ACCEPT_STOP;
  const bool pausable = status.controlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE;
  std::printf("\nSERVICE_NAME: %s \n", ToUtf8(name).c_str());
  std::printf("        TYPE               : %s  %s  \n", Hex(status.serviceType).c_str(),
              ServiceTypeName(status.serviceType).c_str());
  std::printf("        STATE              : %u  %s  \n", status.currentState,
              ServiceStateName(status.currentState).c_str());
  std::printf("                                (%s, %s, IGNORES_SHUTDOWN)\n", stoppable ? "STOPPABLE" : "NOT_STOPPABLE",
              pausable ? "PAUSABLE" : "NOT_PAUSABLE");
  std::printf("        WIN32_EXIT_CODE    : %u  (0x%s)\n", status.win32ExitCode, Hex(status.win32ExitCode).c_str());
  std::printf("        SERVICE_EXIT_CODE  : %u  (0x%s)\n", status.serviceSpecificExitCode,
              Hex(status.serviceSpecificExitCode).c_str());
  std::printf("        CHECKPOINT         : 0x%s\n", Hex(status.checkPoint).c_str());
  std::printf("        WAIT_HINT          : 0x%s\n", Hex(status.waitHint).c_str());
  if (extended) {
    std::printf("        PID                : %u\n", active ? status.processId : 0);
    std::printf("        FLAGS              : \n");
  }
  std::printf("\n");
}

// What the options ask beyond the definition: "type= interact" without "own" or "share" (which create
// refuses and config applies to the service's own type) and "tag= yes" (a tag is for drivers only).
struct ExtraOptions {
  // Set when "type= interact" came without a base type.
  bool interactiveOnly = false;
  // Set by "tag= yes"; create refuses it.
  bool tagRequested = false;
};

// "type= own" and friends: the option names without '=' and lower-cased, in the order given. "type=" may
// be given twice, "type= interact type= own" making an interactive own-process service.
bool ParseOptions(const Arguments& args, size_t first, ServiceConfig& config, ExtraOptions& extra,
                  std::string& problem) {
  // Empty until a type= other than interact is given, so a command without type= leaves the
  // service type unset.
  std::optional<uint32_t> baseType;
  bool interactive = false;
  // Keys are lower case, since the value is lower-cased before lookup.
  static const std::map<std::string, uint32_t> kTypes = {{"own", SERVICE_WIN32_OWN_PROCESS},
                                                          {"share", SERVICE_WIN32_SHARE_PROCESS},
                                                          {"kernel", SERVICE_KERNEL_DRIVER},
                                                          {"filesys", SERVICE_FILE_SYSTEM_DRIVER}};
  static const std::map<std::string, uint32_t> kStarts = {{"boot", SERVICE_BOOT_START},
                                                           {"system", SERVICE_SYSTEM_START},
                                                           {"auto", SERVICE_AUTO_START},
                                                           {"demand", SERVICE_DEMAND_START},
                                                           {"disabled", SERVICE_DISABLED}};
  static const std::map<std::string, uint32_t> kErrors = {{"ignore", SERVICE_ERROR_IGNORE},
                                                           {"normal", SERVICE_ERROR_NORMAL},
                                                           {"severe", SERVICE_ERROR_SEVERE},
                                                           {"critical", SERVICE_ERROR_CRITICAL}};
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& word = args[i];
    const size_t equals = word.find('=');
    // A word without '=', such as a stray "auto", ends parsing with a problem.
    if (equals == std::string::npos) {
      problem = "expected an option such as binPath= , not " + word;
      return false;
    }
    // The option name is lower-cased, so "binPath=" and "BINPATH=" both give "binpath".
    const std::string name = AsciiLower(std::string_view(word).substr(0, equals));
    std::string value = word.substr(equals + 1);
    // "binPath= C:\x.exe" has an empty value after '=', so the next argument is taken whatever it
    // looks like; "binPath=C:\x.exe" keeps its value in the same word.
    if (value.empty()) {
      if (i + 1 >= args.size()) {
        problem = "option " + name + "= needs a value";
        return false;
      }
      value = args[++i];
    }
    const std::string lower = AsciiLower(std::string_view(value));
    // Looks up the lower-cased value, but the message quotes the value as typed.
    auto pick = [&](const std::map<std::string, uint32_t>& table, std::optional<uint32_t>& field) {
      const auto found = table.find(lower);
      if (found == table.end()) {
        problem = "unknown value " + value + " for " + name + "=";
        return false;
      }
      field = found->second;
      return true;
    };
    if (name == "binpath") {
      config.imagePath = ToUtf16(value);
    } else if (name == "displayname") {
      config.displayName = ToUtf16(value);
    } else if (name == "obj") {
      config.objectName = ToUtf16(value);
    } else if (name == "depend") {
      // Splits on '/' and drops empty pieces: "A//B/" gives A and B, and an empty value gives an
      // empty list, which clears the dependencies.
      std::vector<std::u16string> names;
      size_t start = 0;
      while (start <= value.size()) {
        const size_t slash = std::min(value.find('/', start), value.size());
        if (slash > start) names.push_back(ToUtf16(std::string_view(value).substr(start, slash - start)));
        start = slash + 1;
      }
      config.dependencies = names;
    } else if (name == "type") {
      // interact is kept apart from the base type, so "type= interact type= own" combines both
      // instead of failing as a repeated type.
      if (lower == "interact") {
        interactive = true;
      } else if (!pick(kTypes, baseType)) {
        return false;
      }
    } else if (name == "start") {
      // Delayed automatic start is an automatic start with the "DelayedAutostart" flag.
      config.delayedAutoStart = lower == "delayed-auto";
      if (lower == "delayed-auto") {
        config.startType = SERVICE_AUTO_START;
      } else if (!pick(kStarts, config.startType)) {
        return false;
      }
    } else if (name == "error") {
      if (!pick(kErrors, config.errorControl)) return false;
    } else if (name == "tag") {
      if (lower != "yes" && lower != "no") {
        problem = "unknown value " + value + " for tag=";
        return false;
      }
      extra.tagRequested = lower == "yes";
    } else if (name == "password" || name == "group") {
      // Accepted for the syntax's sake; the image runs every service as the image's user.
    } else {
      problem = "unknown option " + name + "=";
      return false;
    }
  }
  // "type= interact type= own" gives SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  // interact alone gives just the interactive bit, which RunSc completes from the service's
  // current type on config.
  if (baseType || interactive)
    config.serviceType = baseType.value_or(0) | (interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
  extra.interactiveOnly = interactive && !baseType;
  return true;
}

// Unknown values print as an empty name next to their number.
const char* StartTypeName(uint32_t start) {
  switch (start) {
    case SERVICE_BOOT_START: return "BOOT_START";
    case SERVICE_SYSTEM_START: return "SYSTEM_START";
    case SERVICE_AUTO_START: return "AUTO_START";
    case SERVICE_DEMAND_START: return "DEMAND_START";
    case SERVICE_DISABLED: return "DISABLED";
    default: return "";
  }
}

const char* ErrorControlName(uint32_t errorControl) {
  switch (errorControl) {
    case SERVICE_ERROR_IGNORE: return "IGNORE";
    case SERVICE_ERROR_NORMAL: return "NORMAL";
    case SERVICE_ERROR_SEVERE: return "SEVERE";
    case SERVICE_ERROR_CRITICAL: return "CRITICAL";
    default: return "";
  }
}

// sc qc: the definition in sc.exe's layout, one line per dependency.
int QueryConfig(const std::u16string& name) {
  ServiceHandle service;
  int32_t result = ServiceHandle::Open(name, service);
  if (result != ERROR_SUCCESS) return Failed("OpenService", result);
  ServiceConfig config;
  result = service.QueryConfig(config);
  if (result != ERROR_SUCCESS) return Failed("QueryServiceConfig", result);
  const uint32_t type = config.serviceType.value_or(0);
  const uint32_t start = config.startType.value_or(SERVICE_DEMAND_START);
  const uint32_t errorControl = config.errorControl.value_or(SERVICE_ERROR_NORMAL);
  // DELAYED is shown only for an automatic start that has the flag set.
  const bool delayed = start == SERVICE_AUTO_START && config.delayedAutoStart.value_or(false);
  std::printf("[SC] QueryServiceConfig SUCCESS\n\n");
  std::printf("SERVICE_NAME: %s\n", ToUtf8(service.Name()).c_str());
  std::printf("        TYPE               : %s  %s\n", Hex(type).c_str(), ServiceTypeName(type).c_str());
  std::printf("        START_TYPE         : %u   %s%s\n", start, StartTypeName(start), delayed ? "  (DELAYED)" : "");
  std::printf("        ERROR_CONTROL      : %u   %s\n", errorControl, ErrorControlName(errorControl));
  std::printf("        BINARY_PATH_NAME   : %s\n", ToUtf8(config.imagePath.value_or(u"")).c_str());
  std::printf("        LOAD_ORDER_GROUP   : \n");
  std::printf("        TAG                : 0\n");
  std::printf("        DISPLAY_NAME       : %s\n", ToUtf8(config.displayName.value_or(u"")).c_str());
  const std::vector<std::u16string> dependencies = config.dependencies.value_or(std::vector<std::u16string>{});
  if (dependencies.empty()) std::printf("        DEPENDENCIES       : \n");
  // The first dependency carries the label and the rest are padded under it.
  for (size_t i = 0; i < dependencies.size(); ++i)
    std::printf("        %s : %s\n", i == 0 ? "DEPENDENCIES      " : "                  ", ToUtf8(dependencies[i]).c_str());
  std::printf("        SERVICE_START_NAME : %s\n", ToUtf8(config.objectName.value_or(u"")).c_str());
  return 0;
}

// Walks the subkeys of the Services key itself; if that key cannot be opened nothing is printed
// and the exit status is still 0. A service that cannot be opened or queried is skipped, and only
// services not stopped are printed.
int QueryAll() {
  RegistryKey services;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", KEY_READ, services) !=
      ERROR_SUCCESS)
    return 0;
  std::u16string name;
  // name is reused; each successful EnumKey writes the next subkey name into it.
  for (uint32_t index = 0; services.EnumKey(index, name) == ERROR_SUCCESS; ++index) {
    ServiceHandle service;
    ServiceStatus status;
    if (ServiceHandle::Open(name, service) != ERROR_SUCCESS || service.QueryStatus(status) != ERROR_SUCCESS)
      continue;
    if (status.currentState != SERVICE_STOPPED) PrintStatus(service.Name(), status, false);
  }
  return 0;
}

}  // namespace

// The command word compares without case; the service name is passed on as typed.
int RunSc(const Arguments& args) {
  if (args.empty()) return Usage("missing command");
  const std::string command = AsciiLower(std::string_view(args[0]));
  // "sc query" with no name lists the running services; every other command needs a name.
  if (command == "query" && args.size() == 1) return QueryAll();
  if (args.size() < 2) return Usage("missing service name");
  const std::u16string name = ToUtf16(args[1]);

  if (command == "create" || command == "config") {
    ServiceConfig config;
    ExtraOptions extra;
    std::string problem;
    // Options start after the command and the service name.
    if (!ParseOptions(args, 2, config, extra, problem)) return Usage(problem.c_str());
    ServiceHandle service;
    if (command == "create") {
      if (extra.tagRequested) return Failed("CreateService", ERROR_INVALID_PARAMETER);
      // A false delayed flag is dropped so create writes nothing for it, while config keeps false
      // to clear an existing delay.
      if (!config.delayedAutoStart.value_or(false)) config.delayedAutoStart.reset();  // nothing to write
      const int32_t result = ServiceHandle::Create(name, config, service);
      if (result != ERROR_SUCCESS) return Failed("CreateService", result);
      std::printf("[SC] CreateService SUCCESS\n");
      return 0;
    }
    int32_t result = ServiceHandle::Open(name, service);
    if (result != ERROR_SUCCESS) return Failed("OpenService", result);
    // The current type, or an own-process service if none is stored, gets the interactive bit
    // added.
    if (extra.interactiveOnly) {  // the service's own type becomes interactive
      ServiceConfig current;
      result = service.QueryConfig(current);
      if (result != ERROR_SUCCESS) return Failed("QueryServiceConfig", result);
      config.serviceType = current.serviceType.value_or(SERVICE_WIN32_OWN_PROCESS) | SERVICE_INTERACTIVE_PROCESS;
    }
    result = service.ChangeConfig(config);
    if (result != ERROR_SUCCESS) return Failed("ChangeServiceConfig", result);
    std::printf("[SC] ChangeServiceConfig SUCCESS\n");
    return 0;
  }
  // Only start may carry words after the name; they are not used.
  if (args.size() > 2 && command != "start") return Usage(("unexpected argument " + args[2]).c_str());
  // qc opens the service itself, so it is handled before the shared open below.
  if (command == "qc") return QueryConfig(name);

  ServiceHandle service;
  // The service is opened once here and the result checked per command, so query can report it
  // under sc.exe's own operation name.
  const int32_t opened = ServiceHandle::Open(name, service);
  if (command == "query" || command == "queryex") {
    ServiceStatus status;
    const int32_t result = opened != ERROR_SUCCESS ? opened : service.QueryStatus(status);
    if (result != ERROR_SUCCESS) return Failed("EnumQueryServicesStatus:OpenService", result);
    PrintStatus(service.Name(), status, command == "queryex");
    return 0;
  }
  // An unknown command is reported only after the open attempt, so "sc foo NAME" gives the usage
  // whether or not NAME exists.
  if (command != "start" && command != "stop" && command != "pause" && command != "continue" && command != "delete")
    return Usage(("unknown command " + args[0]).c_str());
  if (opened != ERROR_SUCCESS) return Failed("OpenService", opened);

  if (command == "delete") {
    const int32_t result = service.Delete();
    if (result != ERROR_SUCCESS) return Failed("DeleteService", result);
    std::printf("[SC] DeleteService SUCCESS\n");
    return 0;
  }
  ServiceStatus status;
  if (command == "start") {
    // Arguments after the name would be the service's start arguments; services here take none.
    const int32_t result = service.Start();
    if (result != ERROR_SUCCESS) return Failed("StartService", result);
    service.QueryStatus(status);
    PrintStatus(service.Name(), status, true);
    return 0;
  }
  // Any command left here other than stop and pause is continue.
  const uint32_t control = command == "stop"    ? SERVICE_CONTROL_STOP
                           : command == "pause" ? SERVICE_CONTROL_PAUSE
                                                : SERVICE_CONTROL_CONTINUE;
  // Control fills status with the state after the control, which is what gets printed.
  const int32_t result = service.Control(control, status);
  if (result != ERROR_SUCCESS) return Failed("ControlService", result);
  PrintStatus(service.Name(), status, false);
  return 0;
}

}  // namespace Kestrilon::Tools
