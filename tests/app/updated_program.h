#pragma once
// The program file the update tests replace: in the image's Program Files on Linux; on Windows in a
// folder of the test's own, so that the replacement runs on the prefix's real files without touching
// its installed programs.
#include <string>

#include "platform/text/text.h"
#include "support/temp_machine.h"

namespace Kestrilon::App {

inline std::string UpdatedProgramPath(const Testing::TempMachine& machine) {
#ifdef _WIN32
  return Platform::ToUtf8((machine.Root() / "Bank" / "bankapp.exe").u16string());
#else
  static_cast<void>(machine);
  return R"(C:\Program Files (x86)\Bank\bankapp.exe)";
#endif
}

}  // namespace Kestrilon::App
