// Runs kestrilon-shell.exe with CreateProcessW, with pipes for its standard input, output and error.
//
// The process facility hands a program this process's own standard output, so the runner makes its own
// pipes; the command line follows the facility's quoting (BuildCommandLine). Starts take turns, so that
// no other start inherits the pipe ends of this one and keeps its output open.
#include <algorithm>
#include <cwchar>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "shell_runner.h"
#include "platform/win32_api.h"

namespace Kestrilon::Testing {
namespace {

using Platform::FromWide;
using Platform::ToWide;
using Platform::UniqueHandle;

// The environment block: ours with `given` ("NAME=value") added or replacing (names without regard to case).
std::wstring EnvironmentBlock(const std::vector<std::string>& given) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
    ::FreeEnvironmentStringsW(block);
  }
  const auto nameOf = [](const std::wstring& entry) {
    return Platform::AsciiLower(FromWide(entry.substr(0, entry.find(L'=', 1))));
  };
  for (const std::string& text : given) {
    const std::wstring entry = ToWide(Platform::ToUtf16(text));
    std::erase_if(entries, [&](const std::wstring& existing) { return nameOf(existing) == nameOf(entry); });
    entries.push_back(entry);
  }
  std::wstring block;
  for (const std::wstring& entry : entries) block += entry + L'\0';
  return block + L'\0';
}

// A pipe whose one end goes to the child (inheritable) and whose other stays here.
bool MakePipe(UniqueHandle* read, UniqueHandle* write, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  read->Reset(readEnd);
  write->Reset(writeEnd);
  return ::SetHandleInformation(childReads ? writeEnd : readEnd, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Reads a pipe to its end.
void ReadAll(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

}  // namespace

ShellRun RunShell(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::string& input, const std::vector<std::string>& environment) {
  ShellRun run;
  std::vector<std::u16string> commandLine = {program.u16string()};
  for (const std::string& argument : arguments) commandLine.push_back(Platform::ToUtf16(argument));
  std::wstring line = ToWide(Platform::BuildCommandLine(commandLine));
  std::wstring block = EnvironmentBlock(environment);

  UniqueHandle inRead, inWrite, outRead, outWrite, errRead, errWrite;
  PROCESS_INFORMATION started{};
  {
    static std::mutex startsTakeTurns;
    std::lock_guard turn(startsTakeTurns);
    if (!MakePipe(&inRead, &inWrite, true) || !MakePipe(&outRead, &outWrite, false) ||
        !MakePipe(&errRead, &errWrite, false)) {
      run.errors = "cannot make pipes";
      return run;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead.Get();
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
    const std::wstring file = program.wstring();
    if (!::CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                          nullptr, &startup, &started)) {
      run.errors = "cannot start " + program.string() + ": error " + std::to_string(::GetLastError());
      return run;
    }
    inRead.Reset();
    outWrite.Reset();
    errWrite.Reset();
  }
  UniqueHandle process(started.hProcess), thread(started.hThread);
  run.pid = static_cast<int>(started.dwProcessId);

  // Input, output and error at once, so that no pipe fills up.
  std::thread feeder([&inWrite, &input] {
    size_t written = 0;
    while (written < input.size()) {
      DWORD step = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - written, 1u << 16));
      if (!::WriteFile(inWrite.Get(), input.data() + written, chunk, &step, nullptr) || step == 0) break;
      written += step;
    }
    inWrite.Reset();  // a shell that ended early leaves the rest unread
  });
  std::thread errorReader([&] { ReadAll(errRead.Get(), &run.errors); });
  std::string output;
  ReadAll(outRead.Get(), &output);
  errorReader.join();
  feeder.join();
  ::WaitForSingleObject(process.Get(), INFINITE);
  DWORD code = 0;
  run.status = ::GetExitCodeProcess(process.Get(), &code) ? static_cast<int>(code) : -1;
  run.lines = SplitLines(output);
  return run;
}

void KillProcess(int pid) {
  UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process.IsValid()) return;
  ::TerminateProcess(process.Get(), 137);
  ::WaitForSingleObject(process.Get(), INFINITE);  // its files are closed when it is gone
}

}  // namespace Kestrilon::Testing
