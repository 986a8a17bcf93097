// The check in force over what an installation run downloads (the program's own update: its publisher).
#include <mutex>

#include "engine/engine.h"

namespace Kestrilon::Assistant {
namespace {

std::mutex g_mutex;
DownloadCheck g_check;

}  // namespace

ScopedDownloadCheck::ScopedDownloadCheck(DownloadCheck check) {
  std::lock_guard lock(g_mutex);
  g_check = std::move(check);
}

ScopedDownloadCheck::~ScopedDownloadCheck() {
  std::lock_guard lock(g_mutex);
  g_check = nullptr;
}

bool PassesDownloadCheck(std::u16string_view file) {
  DownloadCheck check;
  {
    std::lock_guard lock(g_mutex);
    check = g_check;
  }
  return !check || check(file);
}

bool DownloadCheckInForce() {
  std::lock_guard lock(g_mutex);
  return static_cast<bool>(g_check);
}

}  // namespace Kestrilon::Assistant
