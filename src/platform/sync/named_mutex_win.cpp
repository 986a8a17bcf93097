// Named mutexes on Windows: a mutex object of the session. The object lives while a handle to it is
// open, so only the holder keeps one: whoever finds it already there lets its handle go at once.
#include <string>

#include "platform/status.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/win32_api.h"

namespace Kestrilon::Platform {

void NamedMutex::HandleCloser::operator()(void* handle) const { ::CloseHandle(handle); }

int32_t NamedMutex::Create(std::string_view name) {
  std::lock_guard guard(mutex_);
  const std::wstring wide = ToWide(ToUtf16(name));
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, wide.c_str());
  const DWORD error = ::GetLastError();
  if (!handle) return error == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE;
  if (error == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(handle);
    return ERROR_ALREADY_EXISTS;
  }
  handle_.reset(handle);
  return ERROR_SUCCESS;
}

void NamedMutex::Close() {
  std::lock_guard guard(mutex_);
  handle_.reset();
}

bool NamedMutex::IsHeld() const {
  std::lock_guard guard(mutex_);
  return handle_ != nullptr;
}

}  // namespace Kestrilon::Platform
