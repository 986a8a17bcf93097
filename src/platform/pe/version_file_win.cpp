// A file's version block through the system's version resources (GetFileVersionInfoW, VerQueryValueW).
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/pe/pe.h"
#include "platform/win32_api.h"

#include <winver.h>

namespace Kestrilon::Platform {

namespace {

// The loader answers a file this process has loaded as a module (its own program file) from the loaded
// image, whatever the file holds now: after the program replaced its own file, the old version.
bool IsLoadedModule(const std::filesystem::path& file) { return ::GetModuleHandleW(file.c_str()) != nullptr; }

bool ReadFromFileBytes(const std::filesystem::path& file, FixedFileInfo* out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ReadFixedFileInfoFromBytes(bytes.data(), bytes.size(), out);
}

}  // namespace

bool ReadFixedFileInfo(const std::filesystem::path& hostFile, FixedFileInfo* out) {
  if (IsLoadedModule(hostFile)) return ReadFromFileBytes(hostFile, out);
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
