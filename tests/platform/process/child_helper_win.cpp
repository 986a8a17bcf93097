// A small Windows program the process tests start, since Windows has no /bin/sh to script:
//   child_helper exit N                  exits with N
//   child_helper args FILE ARG...        writes the arguments it got to FILE, joined by '|'
//   child_helper env FILE NAME           writes the variable's value (or "<unset>") to FILE
//   child_helper program-args FILE ARG... writes the arguments ProgramArguments gives after FILE, joined by '|'
//   child_helper stdin FILE [COUNT]      copies its standard input (at most COUNT bytes) to FILE
//   child_helper handover MARKER         starts "late MARKER" and exits with 3 at once
//   child_helper late MARKER             sleeps 300 ms, then creates MARKER
//   child_helper sleep MS                sleeps MS milliseconds
//   child_helper send WINDOW             sends WM_APP + 7 to the window (its handle in decimal), waiting
//                                        at most 5 s; exits with the answer, or 1 when none came
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/win32_api.h"

namespace {

// Writes the text to the file in UTF-8.
void WriteFile(const wchar_t* path, const std::wstring& text) {
  std::string utf8(text.size() * 3, '\0');
  utf8.resize(static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                        utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
  std::FILE* file = ::_wfopen(path, L"wb");
  if (!file) std::exit(100);
  std::fwrite(utf8.data(), 1, utf8.size(), file);
  std::fclose(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 99;
  const std::wstring mode = argv[1];
  if (mode == L"exit") return std::wcstol(argv[2], nullptr, 10);
  if (mode == L"args") {
    std::wstring joined;
    for (int i = 3; i < argc; ++i) joined += (i > 3 ? L"|" : L"") + std::wstring(argv[i]);
    WriteFile(argv[2], joined);
    return 0;
  }
  if (mode == L"program-args") {
    // From the command line itself: main's argv is not there to give.
    const std::vector<std::string> arguments = Kestrilon::Platform::ProgramArguments(0, nullptr);
    std::string joined;
    for (size_t i = 3; i < arguments.size(); ++i) joined += (i > 3 ? "|" : "") + arguments[i];
    const std::u16string text = Kestrilon::Platform::ToUtf16(joined);
    WriteFile(argv[2], std::wstring(text.begin(), text.end()));
    return 0;
  }
  if (mode == L"env" && argc >= 4) {
    const wchar_t* value = ::_wgetenv(argv[3]);
    WriteFile(argv[2], value ? value : L"<unset>");
    return 0;
  }
  if (mode == L"stdin") {
    size_t limit = argc >= 4 ? std::wcstoul(argv[3], nullptr, 10) : SIZE_MAX;
    std::FILE* out = ::_wfopen(argv[2], L"wb");
    if (!out) return 100;
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    char buffer[65536];
    while (limit > 0) {
      DWORD got = 0;
      if (!::ReadFile(input, buffer, static_cast<DWORD>(std::min(sizeof buffer, limit)), &got, nullptr) || got == 0) break;
      std::fwrite(buffer, 1, got, out);
      limit -= got;
    }
    std::fclose(out);
    return 0;
  }
  if (mode == L"handover") {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" late \"" + argv[2] + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
      return 101;
    ::CloseHandle(started.hProcess);
    ::CloseHandle(started.hThread);
    return 3;
  }
  if (mode == L"sleep") {
    ::Sleep(std::wcstoul(argv[2], nullptr, 10));
    return 0;
  }
  if (mode == L"send") {
    const auto window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::wcstoull(argv[2], nullptr, 10)));
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(window, WM_APP + 7, 0, 0, SMTO_NORMAL, 5000, &answer)) return 1;
    return static_cast<int>(answer);
  }
  if (mode == L"late") {
    ::Sleep(300);
    WriteFile(argv[2], L"done");
    return 0;
  }
  return 98;
}
