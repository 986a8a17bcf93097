// The browser open_ie starts in the Windows tests, in place of iexplore.exe: it writes the arguments it
// got, each as "[argument]" on a line of its own in UTF-8, to the file named by
// KESTRILON_TEST_BROWSER_RECORD (through a temporary file renamed into place, so a reader sees it whole).
#include <cstdio>
#include <string>

#include "platform/win32_api.h"

int wmain(int argc, wchar_t** argv) {
  const wchar_t* record = ::_wgetenv(L"KESTRILON_TEST_BROWSER_RECORD");
  if (!record) return 2;
  std::wstring text;
  for (int i = 1; i < argc; ++i) text += L"[" + std::wstring(argv[i]) + L"]\n";
  std::string utf8(text.size() * 3, '\0');
  utf8.resize(static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                        utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
  const std::wstring partial = std::wstring(record) + L".tmp";
  std::FILE* file = ::_wfopen(partial.c_str(), L"wb");
  if (!file) return 3;
  std::fwrite(utf8.data(), 1, utf8.size(), file);
  std::fclose(file);
  return ::MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
