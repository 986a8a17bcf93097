// A small Windows installer for the installation tests, which on Linux serve shell scripts. The test
// serves this program with its task appended to the file, after a line "KESTRILON-TEST-INSTALLER", one
// word a line (Windows loads the program and ignores what follows it); the program reads its own file:
//   log FILE TAG      appends "TAG ARGS" to FILE (ARGS: its arguments joined by spaces, as "$*" is)
//   nothing           ends at once
//   hang FILE         writes its process id to FILE, then waits ten minutes
//   parent FILE       appends "main ARGS" to FILE and leaves a child behind that appends "child" half a
//                     second later
//   exit N            ends at once with exit code N
//   cmdline FILE      writes its own command line, exactly as it got it (GetCommandLineW), to FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32_api.h"

namespace {

constexpr char kTaskMark[] = "\nKESTRILON-TEST-INSTALLER\n";
constexpr wchar_t kChildVariable[] = L"KESTRILON_TEST_INSTALLER_CHILD";

std::wstring Self() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::wstring(self, length);
}

// The words after the last task mark of the program's own file.
std::vector<std::string> Task() {
  std::ifstream in(Self().c_str(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t mark = bytes.rfind(kTaskMark);
  std::vector<std::string> words;
  if (mark == std::string::npos) return words;
  size_t start = mark + sizeof kTaskMark - 1;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    words.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  std::string utf8(wide.size() * 3, '\0');
  utf8.resize(static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                        utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
  return utf8;
}

bool Append(const std::string& file, const std::string& text) {
  std::FILE* out = ::_wfopen(Wide(file).c_str(), L"ab");
  if (!out) return false;
  std::fwrite(text.data(), 1, text.size(), out);
  return std::fclose(out) == 0;
}

std::string Arguments(int argc, wchar_t** argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) joined += (i > 1 ? " " : "") + Utf8(argv[i]);
  return joined;
}

bool StartChild() {
  ::SetEnvironmentVariableW(kChildVariable, L"1");
  std::wstring commandLine = L"\"" + Self() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return false;
  ::CloseHandle(started.hProcess);
  ::CloseHandle(started.hThread);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::string> task = Task();
  if (task.empty()) return 99;
  const std::string& what = task[0];
  if (what == "nothing") return 0;
  if (task.size() < 2) return 98;
  if (what == "exit") return std::stoi(task[1]);
  if (what == "cmdline") return Append(task[1], Utf8(::GetCommandLineW())) ? 0 : 100;
  if (what == "log" && task.size() >= 3) return Append(task[1], task[2] + " " + Arguments(argc, argv) + "\n") ? 0 : 100;
  if (what == "hang") {
    if (!Append(task[1], std::to_string(::GetCurrentProcessId()))) return 100;
    ::Sleep(600'000);
    return 0;
  }
  if (what == "parent") {
    if (::GetEnvironmentVariableW(kChildVariable, nullptr, 0) != 0) {
      ::Sleep(500);
      return Append(task[1], "child\n") ? 0 : 100;
    }
    if (!Append(task[1], "main " + Arguments(argc, argv) + "\n")) return 100;
    return StartChild() ? 0 : 101;
  }
  return 97;
}
