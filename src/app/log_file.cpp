// The log file "Log.log" (LogFilePath tells where).
//
// The assistant and the shell share the file. Each line is written by one append of its own (opened
// with O_APPEND for that write), so the kernel puts it at the file's end whoever wrote last, and a line
// of one process never overwrites another's.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/commands.h"
#include "platform/fd/fd.h"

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
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tm local{};
  const time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &local);
  char prefix[96];
  const int length = std::snprintf(prefix, sizeof prefix, "(%d) %04d/%02d/%02d %02d:%02d:%02d.%03d000: ",
                                   static_cast<int>(::getpid()), local.tm_year + 1900, local.tm_mon + 1,
                                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                   static_cast<int>(now.tv_usec / 1000));
  return std::string(prefix, static_cast<size_t>(length));
}

}  // namespace

bool WriteLogLine(const char* text) {
  LogFile& log = Log();
  std::lock_guard lock(log.mutex);
  if (log.path.empty()) log.path = LogFilePath();
  Platform::UniqueFd file(::open(log.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!file.IsOpen()) return false;  // the next call tries again

  std::string line = LinePrefix();
  line += text ? text : "";
  line += "\r\n";
  if (Platform::WriteAll(file.Get(), line) != 0) return false;
  return ::fsync(file.Get()) == 0;
}

}  // namespace Kestrilon::App
