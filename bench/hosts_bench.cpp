// The hosts file check of 20 names over a file of 150,000 lines, ours against grep, in one run:
// - ours (HostCheck): the "host" group check of the 20 configured names, through a throw-away machine
//   image whose hosts link points at the file; it reads the whole file and finds the three redirected ones.
// - grep's (GrepCount): grep -E -i -c with the same 20 names on the same file, started as a process as a
//   shell would, its count read from a pipe. The count must be 3, and the last match is on the file's last
//   line, so grep too has read the whole file. (With its output on /dev/null GNU grep stops at the first
//   match, which would compare our whole scan with a few blocks of its.)
// Times are processor time (ours: this process's; grep's: the child's, from wait4), so that the other
// work of a shared machine does not decide the ratio. The end of the run prints our time divided by grep's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/fs/fs.h"
#include "platform/machine/machine_image.h"
#include "ratio_reporter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace Kestrilon;

struct Setup {
  fs::path folder;
  fs::path hosts;
  std::vector<std::string> names;
  Config::ConfigGroup group;

  Setup() {
    char pattern[] = "/tmp/kestrilon-bench-hosts-XXXXXX";
    folder = ::mkdtemp(pattern);
    std::string error;
    if (!Platform::MachineImage::Create(folder / "image", "win7-x86", true, &error)) {
      std::fprintf(stderr, "cannot create the image: %s\n", error.c_str());
      std::exit(1);
    }
    Platform::MachineImage::UseDirectory(folder / "image");
    hosts = folder / "hosts";
    std::ofstream out(hosts, std::ios::binary);
    out << "# a large hosts file, as ad-blocking lists make them\r\n127.0.0.1 localhost\r\n";
    for (int i = 0; i < 150'000; ++i)
      out << "0.0.0.0 ads" << i << ".tracker" << (i % 97) << ".example.net\r\n";
    out.close();
    const fs::path link = Platform::ToHostPath(Platform::ExpandEnvironmentStrings(u"%windir%\\System32\\drivers\\etc\\hosts"));
    fs::remove(link);
    fs::create_symlink(hosts, link);
    // 20 bank names: three redirected by the file, the others not.
    for (int i = 0; i < 17; ++i) names.push_back("www" + std::to_string(i) + ".bank.example.test");
    names.push_back("ads149999.tracker37.example.net");
    names.push_back("ads75000.tracker19.example.net");
    names.push_back("ADS1.tracker1.example.net");
    group.type = "host";
    for (const std::string& name : names) {
      Config::ConfigEntry entry;
      entry.text = name;
      group.entries.push_back(entry);
    }
  }
  ~Setup() { fs::remove_all(folder); }
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double ProcessCpuSeconds() {
  timespec now {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void HostCheck(benchmark::State& state) {
  Setup& setup = TheSetup();
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    const int32_t result = Assistant::CheckGroup(setup.group, false);
    state.SetIterationTime(ProcessCpuSeconds() - start);
    if (result != Assistant::kFail) state.SkipWithError("the check did not find the redirected names");
    benchmark::DoNotOptimize(result);
  }
}

void GrepCount(benchmark::State& state) {
  Setup& setup = TheSetup();
  std::string pattern;
  for (const std::string& name : setup.names) {
    if (!pattern.empty()) pattern += '|';
    for (char c : name) {
      if (c == '.') pattern += '\\';
      pattern += c;
    }
  }
  std::string file = setup.hosts.string();
  std::vector<char*> argv = {const_cast<char*>("grep"), const_cast<char*>("-E"), const_cast<char*>("-i"),
                             const_cast<char*>("-c"), pattern.data(), file.data(), nullptr};
  for (auto _ : state) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
      state.SkipWithError("cannot make a pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "grep", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string count;
    char buffer[64];
    for (ssize_t n; spawned == 0 && (n = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) count.append(buffer, static_cast<size_t>(n));
      else if (errno != EINTR) break;
    }
    ::close(pipe[0]);
    if (spawned != 0) {
      state.SkipWithError("cannot start grep");
      break;
    }
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    state.SetIterationTime(Seconds(usage.ru_utime) + Seconds(usage.ru_stime));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || count != "3\n") {
      state.SkipWithError(("grep did not count the three redirected names: " + count).c_str());
      break;
    }
  }
}

BENCHMARK(HostCheck)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(GrepCount)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Kestrilon::Bench::RatioReporter reporter(Kestrilon::Bench::RatioReporter::Clock::Wall);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.Ratio("HostCheck/manual_time", "GrepCount/manual_time");
  std::printf("host check / grep -E -i -c: %.2f (aim: at most 2)\n", ratio);
  benchmark::Shutdown();
  return ratio > 0 && ratio <= 2.0 ? 0 : 1;
}
