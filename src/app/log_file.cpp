// The log file "Log.log" (LogFilePath tells where).
//
// The assistant and the shell share the file. Each line is written by one append of its own (opened
// with O_APPEND for that write), so the kernel puts it at the file's end whoever wrote last, and a line
// of one process never overwrites another's.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/commands.h"
#include "platform/fd/fd.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace Kestrilon::App {
namespace {

struct LogFile {
  std::mutex mutex;
  std::filesystem::path path;  // formed at the first write, kept for the life of the process
};
LogFile& Log() {
  static LogFile log;
  return log;
}

// "(pid) yyyy/mm/dd hh:mm:ss.mmm000: " in local time.
std::string LinePrefix() {
  const auto now = std::chrono::system_clock::now();
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  tm local{};
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  ::localtime_r(&seconds, &local);
  char prefix[96];
  const int length = std::snprintf(prefix, sizeof prefix, "(%d) %04d/%02d/%02d %02d:%02d:%02d.%03d000: ",
                                   Platform::CurrentProcessId(), local.tm_year + 1900, local.tm_mon + 1,
                                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                   static_cast<int>(sinceEpoch.count() % 1000));
  return std::string(prefix, static_cast<size_t>(length));
}

}  // namespace

bool WriteLogLine(const char* text) {
  LogFile& log = Log();
  std::lock_guard lock(log.mutex);
  if (log.path.empty()) log.path = LogFilePath();
  Platform::UniqueFd file = Platform::OpenForWriting(log.path, Platform::WriteMode::Append);
  if (!file.IsOpen()) return false;  // the next call tries again

  std::string line = LinePrefix();
  line += Platform::VisibleUtf8(text ? text : "");
  line += "\r\n";
  if (Platform::WriteAll(file.Get(), line) != 0) return false;
  return Platform::SyncToDisk(file.Get()) == 0;
}

}  // namespace Kestrilon::App
