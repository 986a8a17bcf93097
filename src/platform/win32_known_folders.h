#pragma once
// The shell's known folders for the platform's Windows implementations. Include it after our own headers.
#include "platform/win32_api.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <string>

namespace Kestrilon::Platform {

// The path of a known folder (made first when `create`); empty when the system names none. Windows XP
// has no known folders (Vista's SHGetKnownFolderPath): there its older name for the same folder, `csidl`,
// answers through SHGetFolderPathW.
inline std::wstring KnownFolderPath(const KNOWNFOLDERID& id, int csidl, bool create) {
  using GetKnownFolderPath = HRESULT(WINAPI*)(const KNOWNFOLDERID&, DWORD, HANDLE, PWSTR*);
  std::wstring path;
  if (auto known = SystemFunction<GetKnownFolderPath>(L"shell32.dll", "SHGetKnownFolderPath")) {
    wchar_t* folder = nullptr;
    if (SUCCEEDED(known(id, create ? static_cast<DWORD>(KF_FLAG_CREATE) : 0, nullptr, &folder)) && folder) path = folder;
    ::CoTaskMemFree(folder);
    return path;
  }
  wchar_t folder[MAX_PATH] = {};
  if (SUCCEEDED(::SHGetFolderPathW(nullptr, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT,
                                   folder)))
    path = folder;
  return path;
}

}  // namespace Kestrilon::Platform
