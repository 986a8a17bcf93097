// Stands for the assistant beside the tray companion in its test: writes the arguments it was started
// with, joined by blanks, to the file %KESTRILON_RECORD_FILE%.
#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* file = _wgetenv(L"KESTRILON_RECORD_FILE");
  if (!file) return 2;
  FILE* out = _wfopen(file, L"w");
  if (!out) return 3;
  for (int i = 1; i < argc; ++i) std::fwprintf(out, i == 1 ? L"%ls" : L" %ls", argv[i]);
  std::fclose(out);
  return 0;
}
