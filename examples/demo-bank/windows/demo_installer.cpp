// The demo bank's installers for Windows, one program for all of them (the served document names it with
// a verb, as the Linux document names one shell script per installer):
//
//   kestrilon-demo-installer.exe safe-input            the password-input control and its guard service
//   kestrilon-demo-installer.exe antiphishing URL      the anti-phishing control, its rules file from URL
//   kestrilon-demo-installer.exe key-driver FT2|HT2 [64]   a USB key driver's release record
//   kestrilon-demo-installer.exe assistant-release     the assistant's release 1.0
//   kestrilon-demo-installer.exe uninstall safe-input|antiphishing
//   kestrilon-demo-installer.exe guard                 the guard service itself (started by the SCM)
//
// It is a 32-bit program, as the bank's installers are: its registry writes land in the 32-bit view
// (Wow6432Node on 64-bit Windows) unless it asks for the 64-bit one. Its version block says 2.1.0.0, so a
// copy of it stands for the control's library, whose version the bank's detection asks for.
// Exit status 0 on success; 1 on failure, with the reason on standard error; 2 for a wrong command line.
#include <windows.h>
#include <urlmon.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kClsid[] = L"{6E5A37F1-2B4C-4D8E-9A31-5C0D7E2B9F14}";
constexpr wchar_t kGuardService[] = L"KestrilonDemoGuard";
constexpr wchar_t kSafeInputKey[] = L"SOFTWARE\\KestrilonDemoBank\\SafeInput";
constexpr wchar_t kAntiPhishingKey[] = L"SOFTWARE\\KestrilonDemoBank\\AntiPhishing";
constexpr wchar_t kSafeInputUninstall[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrilonDemoSafeInput";
constexpr wchar_t kProgramName[] = L"kestrilon-demo-installer.exe";

bool Fail(const char* what, DWORD error) {
  std::fprintf(stderr, "kestrilon-demo-installer: %s failed (error %lu)\n", what, error);
  return false;
}

std::wstring ProgramFilesFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD size = ::ExpandEnvironmentStringsW(L"%ProgramFiles%", buffer, MAX_PATH);
  return size > 0 && size <= MAX_PATH ? std::wstring(buffer) : std::wstring(L"C:\\Program Files");
}

std::wstring ThisProgram() {
  wchar_t buffer[MAX_PATH];
  const DWORD size = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::wstring(buffer, size < MAX_PATH ? size : 0);
}

bool MakeFolders(const std::wstring& folder) {
  for (size_t at = folder.find(L'\\', 3); ; at = folder.find(L'\\', at + 1)) {
    const std::wstring part = folder.substr(0, at);
    if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return Fail("CreateDirectory", ::GetLastError());
    if (at == std::wstring::npos) return true;
  }
}

bool CopyThisProgram(const std::wstring& target) {
  if (::CopyFileW(ThisProgram().c_str(), target.c_str(), FALSE)) return true;
  return Fail("CopyFile", ::GetLastError());
}

// Owns an open registry key.
class Key {
 public:
  Key(HKEY root, const wchar_t* path, REGSAM view) {
    status_ = ::RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_WRITE | view, nullptr, &key_, nullptr);
  }
  ~Key() {
    if (status_ == ERROR_SUCCESS) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  bool SetString(const wchar_t* name, const std::wstring& value) {
    if (status_ != ERROR_SUCCESS) return Fail("RegCreateKeyEx", status_);
    const LONG status = ::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    return status == ERROR_SUCCESS || Fail("RegSetValueEx", status);
  }
  bool SetDword(const wchar_t* name, DWORD value) {
    if (status_ != ERROR_SUCCESS) return Fail("RegCreateKeyEx", status_);
    const LONG status = ::RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    return status == ERROR_SUCCESS || Fail("RegSetValueEx", status);
  }

 private:
  HKEY key_ = nullptr;
  LONG status_ = ERROR_INVALID_HANDLE;
};

void DeleteTree(HKEY root, const wchar_t* path, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path, 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
  ::RegDeleteTreeW(key, nullptr);
  ::RegCloseKey(key);
  ::RegDeleteKeyExW(root, path, view, 0);
}

// Owns a service control manager handle.
struct ServiceHandle {
  SC_HANDLE handle;
  explicit ServiceHandle(SC_HANDLE h) : handle(h) {}
  ~ServiceHandle() {
    if (handle) ::CloseServiceHandle(handle);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
};

// Registers the guard service (once) and starts it; done when it runs, as an installer's start waits.
bool InstallAndStartGuard(const std::wstring& program) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.handle) return Fail("OpenSCManager", ::GetLastError());
  const std::wstring command = L"\"" + program + L"\" guard";
  ServiceHandle service(::CreateServiceW(manager.handle, kGuardService, L"演示银行安全守护", SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service.handle) {
    if (::GetLastError() != ERROR_SERVICE_EXISTS) return Fail("CreateService", ::GetLastError());
    service.handle = ::OpenServiceW(manager.handle, kGuardService, SERVICE_ALL_ACCESS);
    if (!service.handle) return Fail("OpenService", ::GetLastError());
  }
  if (!::StartServiceW(service.handle, 0, nullptr) && ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
    return Fail("StartService", ::GetLastError());
  for (int tries = 0; tries < 100; ++tries) {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service.handle, &status)) return Fail("QueryServiceStatus", ::GetLastError());
    if (status.dwCurrentState == SERVICE_RUNNING) return true;
    ::Sleep(100);
  }
  return Fail("waiting for the guard service to run", ERROR_SERVICE_REQUEST_TIMEOUT);
}

bool StopAndDeleteGuard() {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.handle) return Fail("OpenSCManager", ::GetLastError());
  ServiceHandle service(::OpenServiceW(manager.handle, kGuardService, SERVICE_ALL_ACCESS));
  if (!service.handle) return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST || Fail("OpenService", ::GetLastError());
  SERVICE_STATUS status{};
  ::ControlService(service.handle, SERVICE_CONTROL_STOP, &status);
  return ::DeleteService(service.handle) || Fail("DeleteService", ::GetLastError());
}

std::wstring SafeInputFolder() { return ProgramFilesFolder() + L"\\KestrilonDemoBank\\SafeInput"; }
std::wstring AntiPhishingFolder() { return ProgramFilesFolder() + L"\\KestrilonDemoBank\\AntiPhishing"; }

// The control's library (a copy of this program, for its version block), its class registration, its
// release and uninstall records and its guard service; the add-on starts enabled in the browser.
bool InstallSafeInput() {
  const std::wstring folder = SafeInputFolder();
  const std::wstring library = folder + L"\\safeinput.dll";
  const std::wstring program = folder + L"\\" + kProgramName;
  if (!MakeFolders(folder) || !CopyThisProgram(library) || !CopyThisProgram(program)) return false;
  const std::wstring classKey = std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kClsid + L"\\InprocServer32";
  if (!Key(HKEY_LOCAL_MACHINE, classKey.c_str(), 0).SetString(nullptr, library)) return false;
  if (!Key(HKEY_LOCAL_MACHINE, kSafeInputKey, 0).SetString(L"Version", L"2.1.0")) return false;
  Key uninstall(HKEY_LOCAL_MACHINE, kSafeInputUninstall, 0);
  if (!uninstall.SetString(L"UninstallString", L"\"" + program + L"\" uninstall safe-input") ||
      !uninstall.SetString(L"DisplayName", L"网银密码安全控件"))
    return false;
  if (!InstallAndStartGuard(program)) return false;
  const std::wstring addOn = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\") + kClsid;
  DeleteTree(HKEY_CURRENT_USER, addOn.c_str(), 0);
  return true;
}

bool UninstallSafeInput() {
  const bool stopped = StopAndDeleteGuard();
  DeleteTree(HKEY_LOCAL_MACHINE, (std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kClsid).c_str(), 0);
  DeleteTree(HKEY_LOCAL_MACHINE, kSafeInputKey, 0);
  DeleteTree(HKEY_LOCAL_MACHINE, kSafeInputUninstall, 0);
  ::DeleteFileW((SafeInputFolder() + L"\\safeinput.dll").c_str());
  // The running copy of this program cannot remove itself; Windows removes it at the next start.
  ::MoveFileExW((SafeInputFolder() + L"\\" + kProgramName).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return stopped;
}

// The rules file from the bank, the switch and the uninstaller (a copy of this program).
bool InstallAntiPhishing(const wchar_t* rulesUrl) {
  const std::wstring folder = AntiPhishingFolder();
  const std::wstring rules = folder + L"\\antiphishing.dat";
  const std::wstring partial = rules + L".download";
  if (!MakeFolders(folder)) return false;
  const HRESULT fetched = ::URLDownloadToFileW(nullptr, rulesUrl, partial.c_str(), 0, nullptr);
  if (FAILED(fetched)) return Fail("URLDownloadToFile", static_cast<DWORD>(fetched));
  if (!::MoveFileExW(partial.c_str(), rules.c_str(), MOVEFILE_REPLACE_EXISTING)) return Fail("MoveFileEx", ::GetLastError());
  if (!CopyThisProgram(folder + L"\\" + kProgramName)) return false;
  return Key(HKEY_LOCAL_MACHINE, kAntiPhishingKey, 0).SetDword(L"Enabled", 1);
}

bool UninstallAntiPhishing() {
  DeleteTree(HKEY_LOCAL_MACHINE, kAntiPhishingKey, 0);
  ::DeleteFileW((AntiPhishingFolder() + L"\\antiphishing.dat").c_str());
  return true;
}

// The driver's release in the 32-bit view; the 64-bit run also records its 64-bit component there.
bool InstallKeyDriver(const std::wstring& key, bool component64) {
  if (key != L"FT2" && key != L"HT2") {
    std::fprintf(stderr, "kestrilon-demo-installer: unknown key type\n");
    return false;
  }
  const std::wstring path = L"SOFTWARE\\KestrilonDemoBank\\Drivers\\" + key;
  if (!Key(HKEY_LOCAL_MACHINE, path.c_str(), 0).SetString(L"Version", L"3.0")) return false;
  return !component64 || Key(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY).SetDword(L"Component64", 1);
}

// The guard service: says it runs, and stays up until the service manager stops it.
SERVICE_STATUS_HANDLE guardStatusHandle = nullptr;
HANDLE guardStop = nullptr;

void ReportGuard(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE : 0;
  ::SetServiceStatus(guardStatusHandle, &status);
}

DWORD WINAPI GuardControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP: ReportGuard(SERVICE_STOP_PENDING); ::SetEvent(guardStop); return NO_ERROR;
    case SERVICE_CONTROL_PAUSE: ReportGuard(SERVICE_PAUSED); return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE: ReportGuard(SERVICE_RUNNING); return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI GuardMain(DWORD, wchar_t**) {
  guardStatusHandle = ::RegisterServiceCtrlHandlerExW(kGuardService, GuardControl, nullptr);
  if (!guardStatusHandle) return;
  guardStop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ReportGuard(SERVICE_RUNNING);
  ::WaitForSingleObject(guardStop, INFINITE);
  ReportGuard(SERVICE_STOPPED);
}

bool RunGuard() {
  wchar_t name[] = L"KestrilonDemoGuard";
  SERVICE_TABLE_ENTRYW table[] = {{name, GuardMain}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherW(table) || Fail("StartServiceCtrlDispatcher", ::GetLastError());
}

int Usage() {
  std::fprintf(stderr,
               "usage: kestrilon-demo-installer safe-input | antiphishing URL | key-driver FT2|HT2 [64] |\n"
               "       assistant-release | uninstall safe-input|antiphishing | guard\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring verb = argv[1];
  const std::wstring arg = argc > 2 ? argv[2] : L"";
  bool done = false;
  if (verb == L"safe-input" && argc == 2) {
    done = InstallSafeInput();
  } else if (verb == L"antiphishing" && argc == 3) {
    done = InstallAntiPhishing(argv[2]);
  } else if (verb == L"key-driver" && (argc == 3 || (argc == 4 && std::wstring(argv[3]) == L"64"))) {
    done = InstallKeyDriver(arg, argc == 4);
  } else if (verb == L"assistant-release" && argc == 2) {
    done = Key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrilon\\kestrilon-assistant", 0).SetString(L"Release", L"1.0");
  } else if (verb == L"uninstall" && argc == 3 && (arg == L"safe-input" || arg == L"antiphishing")) {
    done = arg == L"safe-input" ? UninstallSafeInput() : UninstallAntiPhishing();
  } else if (verb == L"guard" && argc == 2) {
    done = RunGuard();
  } else {
    return Usage();
  }
  return done ? 0 : 1;
}
