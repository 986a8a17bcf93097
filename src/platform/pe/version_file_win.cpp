// A file's version block through the system's version resources (GetFileVersionInfoW, VerQueryValueW).
#include <cstring>
#include <vector>

#include "platform/pe/pe.h"
#include "platform/win32_api.h"

#include <winver.h>

namespace Kestrilon::Platform {

bool ReadFixedFileInfo(const std::filesystem::path& hostFile, FixedFileInfo* out) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(hostFile.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<unsigned char> data(size);
  if (!::GetFileVersionInfoW(hostFile.c_str(), 0, size, data.data())) return false;
  void* block = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data.data(), L"\\", &block, &length) || block == nullptr || length < sizeof(FixedFileInfo))
    return false;
  static_assert(sizeof(FixedFileInfo) == sizeof(VS_FIXEDFILEINFO), "the block as Windows lays it out");
  FixedFileInfo info;
  std::memcpy(&info, block, sizeof info);
  if (info.dwSignature != VS_FFI_SIGNATURE) return false;
  if (out) *out = info;
  return true;
}

}  // namespace Kestrilon::Platform
