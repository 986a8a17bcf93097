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

bool PassesDownloadCheck(std::u16string_view file, std::u16string_view command) {
  DownloadCheck check;
  {
    std::lock_guard lock(g_mutex);
    check = g_check;
  }
  return !check || check(file, command);
}

bool CommandStartsTheFile(std::u16string_view command) {
  while (!command.empty() && (command.front() == u' ' || command.front() == u'\t')) command.remove_prefix(1);
  return command.empty() || command.starts_with(u"\"%1\"") ||
         (command.starts_with(u"%1") && (command.size() == 2 || command[2] == u' ' || command[2] == u'\t'));
}

}  // namespace Kestrilon::Assistant
