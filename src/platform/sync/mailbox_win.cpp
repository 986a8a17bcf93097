// Mailboxes on Windows: a mailslot per mailbox, its name registered as an empty file in the folder
// (which lies in the user's profile, so only the user sees the names). A sender opens the mailslot of
// every name there; a name whose mailslot is gone was left by a process that died, and is removed. The
// mailslot's name holds a hash of the folder and a random part, so no other program can take it first.
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/win32_api.h"

#include <io.h>

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

// The mailslot of a registered name: \\.\mailslot\kestrilon\<hash of the folder>\<name>.
std::wstring MailslotName(const fs::path& folder, const std::wstring& name) {
  std::wstring text = fs::absolute(folder).lexically_normal().native();
  while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the folder's path, its letter case folded
  for (wchar_t c : AsciiLower(FromWide(text))) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ull;
  }
  wchar_t hex[17];
  std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return L"\\\\.\\mailslot\\kestrilon\\" + std::wstring(hex) + L"\\" + name;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

Mailbox::~Mailbox() {
  if (fd_.IsOpen()) {
    fd_.Reset();
    ::DeleteFileW(path_.c_str());
  }
}

bool Mailbox::Open(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  std::random_device random;
  const std::wstring name = std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(random()) +
                            std::to_wstring(random());
  HANDLE slot = ::CreateMailslotW(MailslotName(folder, name).c_str(), 0, 0, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return false;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(slot), 0);
  if (fd < 0) {
    ::CloseHandle(slot);
    return false;
  }
  fd_.Reset(fd);
  path_ = folder / name;
  HANDLE entry = ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (entry == INVALID_HANDLE_VALUE) {
    fd_.Reset();
    return false;
  }
  ::CloseHandle(entry);
  return true;
}

bool Mailbox::Receive(void* out, size_t size) {
  if (!fd_.IsOpen()) return false;
  HANDLE slot = HandleOf(fd_.Get());
  DWORD next = 0, waiting = 0;
  if (!::GetMailslotInfo(slot, nullptr, &next, &waiting, nullptr) || next == MAILSLOT_NO_MESSAGE) return false;
  // The whole message is taken, whatever its size, so one of another size does not block those after it.
  std::vector<char> message(next ? next : 1);
  DWORD got = 0;
  if (!::ReadFile(slot, message.data(), next, &got, nullptr) || got != size) return false;
  std::memcpy(out, message.data(), size);
  return true;
}

int PostToEveryMailbox(const fs::path& folder, const void* message, size_t size) {
  int reached = 0;
  std::error_code error;
  std::vector<fs::path> gone;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::wstring name = entry.path().filename().native();
    UniqueHandle slot(::CreateFileW(MailslotName(folder, name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!slot.IsValid()) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) gone.push_back(entry.path());
      continue;
    }
    DWORD written = 0;
    if (::WriteFile(slot.Get(), message, static_cast<DWORD>(size), &written, nullptr) && written == size) ++reached;
  }
  for (const fs::path& path : gone) fs::remove(path, error);  // left behind by a process that died
  return reached;
}

}  // namespace Kestrilon::Platform
