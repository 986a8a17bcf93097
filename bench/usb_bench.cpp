// Presence of one key on a tree of 64 devices behind two tiers of hubs: the walk of key detection
// against a plain walk of the same folders that reads every idVendor and idProduct file it meets (what
// `find devices -name idVendor -o -name idProduct -exec cat {} +` reads, done in this process, so that
// neither side pays for starting a process).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ratio_reporter.h"
#include "support/temp_dir.h"
#include "usbkey/usb_fixture.h"
#include "usbkey/usbkey.h"

namespace {

using namespace Kestrilon;

constexpr uint32_t kLastKey = 0x096E0040;  // the 64th device: the walk reads the whole tree

Testing::TempDir& Tree() {
  static Testing::TempDir dir("kestrilon-usb-bench");
  static bool built = [] {
    Testing::UsbFixtureTree tree(dir.Path());
    const auto root = tree.AddRootHub(1, "pci0000:00/0000:00:14.0");
    uint16_t product = 0;
    for (uint32_t a = 1; a <= 4; ++a) {
      const auto outer = tree.AddDevice(root, a, 0x05E3, 0x0610, 0x09);
      for (uint32_t b = 1; b <= 4; ++b) {
        const auto inner = tree.AddDevice(outer, b, 0x2109, 0x2812, 0x09);
        for (uint32_t c = 1; c <= 4; ++c) tree.AddDevice(inner, c, 0x096E, ++product);
      }
    }
    setenv("KESTRILON_SYSFS_ROOT", dir.Path().c_str(), 1);
    return true;
  }();
  (void)built;
  return dir;
}

void PresenceCheck(benchmark::State& state) {
  Tree();
  for (auto _ : state) {
    bool present = UsbKey::IsUsbDevicePresent(kLastKey);
    if (!present) state.SkipWithError("the key was not found");
    benchmark::DoNotOptimize(present);
  }
}

// Every descriptor file under devices/, read whole; the key is there when one idVendor/idProduct pair of
// a folder names it.
bool PlainWalkFinds(const std::filesystem::path& devices, uint32_t deviceId) {
  namespace fs = std::filesystem;
  auto read = [](const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
  };
  bool found = false;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(devices)) {
    if (entry.path().filename() != "idVendor") continue;
    const std::string vendor = read(entry.path());
    const std::string product = read(entry.path().parent_path() / "idProduct");
    if (vendor.empty() || product.empty()) continue;
    const uint32_t id = (std::stoul(vendor, nullptr, 16) << 16) | std::stoul(product, nullptr, 16);
    found = found || id == deviceId;
  }
  return found;
}

void PlainWalk(benchmark::State& state) {
  const std::filesystem::path devices = Tree().Path() / "devices";
  for (auto _ : state) {
    bool present = PlainWalkFinds(devices, kLastKey);
    if (!present) state.SkipWithError("the plain walk did not find the key");
    benchmark::DoNotOptimize(present);
  }
}

BENCHMARK(PresenceCheck)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainWalk)->UseRealTime()->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Kestrilon::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.Ratio("PresenceCheck/real_time", "PlainWalk/real_time");
  if (ratio >= 0) std::printf("\npresence check / plain walk (wall time; below 1 is faster): %.3f\n", ratio);
  benchmark::Shutdown();
  return 0;
}
