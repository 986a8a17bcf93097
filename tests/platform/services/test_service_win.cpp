// A small Windows service for the service tests, so that the SCM really starts, pauses and stops a
// program. Its image path chooses what it does:
//   kestrilon_test_service.exe run [MARKER]   runs until stopped; writes "run NAME" to MARKER at start
//   kestrilon_test_service.exe exit           runs a moment, then its process ends without a word
//   kestrilon_test_service.exe pending        start-pending (checkpoint 3, wait hint 1500 ms) for 2 s,
//                                             then running until stopped
//   kestrilon_test_service.exe frozen WAITHINT start-pending (checkpoint 0, the wait hint given) until
//                                             it is ended: its start never progresses
//   kestrilon_test_service.exe slow           start-pending for 1.5 s, its checkpoint moving every 0.3 s
//                                             (wait hint 1000 ms), then running until stopped
//   kestrilon_test_service.exe ignorestop [MARKER]  runs, writes MARKER, and answers a stop by staying
//                                             stop-pending until it is ended
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/win32_api.h"

namespace {

std::wstring g_mode;
std::wstring g_argument;  // the mode's argument: a marker file, or frozen's wait hint
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status{};
HANDLE g_stopEvent = nullptr;

void Report(DWORD state, DWORD checkPoint = 0, DWORD waitHint = 0) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted =
      state == SERVICE_RUNNING || state == SERVICE_PAUSED ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE : 0;
  g_status.dwWin32ExitCode = NO_ERROR;
  g_status.dwCheckPoint = checkPoint;
  g_status.dwWaitHint = waitHint;
  ::SetServiceStatus(g_statusHandle, &g_status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      if (g_mode == L"ignorestop") {
        Report(SERVICE_STOP_PENDING, 1, 1000);
        return NO_ERROR;
      }
      Report(SERVICE_STOP_PENDING, 1, 2000);
      ::SetEvent(g_stopEvent);
      return NO_ERROR;
    case SERVICE_CONTROL_PAUSE: Report(SERVICE_PAUSED); return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE: Report(SERVICE_RUNNING); return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: ::SetServiceStatus(g_statusHandle, &g_status); return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
  g_statusHandle = ::RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"", Handler, nullptr);
  if (!g_statusHandle) return;
  g_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_mode == L"frozen") {
    Report(SERVICE_START_PENDING, 0, g_argument.empty() ? 1000 : std::wcstoul(g_argument.c_str(), nullptr, 10));
    ::WaitForSingleObject(g_stopEvent, INFINITE);  // nothing sets it: the test ends the process
  }
  if (g_mode == L"slow") {
    for (DWORD checkPoint = 1; checkPoint <= 5; ++checkPoint) {
      Report(SERVICE_START_PENDING, checkPoint, 1000);
      ::Sleep(300);
    }
  }
  if (g_mode == L"pending") {
    Report(SERVICE_START_PENDING, 3, 1500);
    if (::WaitForSingleObject(g_stopEvent, 2000) == WAIT_OBJECT_0) {
      Report(SERVICE_STOPPED);
      return;
    }
  }
  Report(SERVICE_RUNNING);
  if (!g_argument.empty()) {
    if (FILE* out = ::_wfopen(g_argument.c_str(), L"w")) {
      std::fprintf(out, "%ls %ls\n", g_mode.c_str(), argc > 0 ? argv[0] : L"");
      std::fclose(out);
    }
  }
  if (g_mode == L"exit") {
    ::Sleep(200);
    ::ExitProcess(3);  // no SERVICE_STOPPED: the manager learns of the end from the process
  }
  ::WaitForSingleObject(g_stopEvent, INFINITE);
  Report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  g_mode = argc > 1 ? argv[1] : L"run";
  if (argc > 2) g_argument = argv[2];
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
