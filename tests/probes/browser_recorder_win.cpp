// The browser open_ie starts in the Windows tests, in place of iexplore.exe: it writes the arguments it
// got, each as "[argument]" on a line of its own in UTF-8, to record.txt beside itself (through a
// temporary file renamed into place, so a reader sees it whole). Beside itself, not a name from the
// environment: the browser may run as another user, with that user's environment.
#include <cstdio>
#include <string>

#include "platform/win32_api.h"

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  std::wstring record(self, length);
  record.resize(record.rfind(L'\\') + 1);
  record += L"record.txt";
  std::wstring text;
  for (int i = 1; i < argc; ++i) text += L"[" + std::wstring(argv[i]) + L"]\n";
  std::string utf8(text.size() * 3, '\0');
  utf8.resize(static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                        utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
  const std::wstring partial = record + L".tmp";
  std::FILE* file = ::_wfopen(partial.c_str(), L"wb");
  if (!file) return 3;
  std::fwrite(utf8.data(), 1, utf8.size(), file);
  std::fclose(file);
  return ::MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
