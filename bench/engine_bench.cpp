// The check of a registry group against the bare registry calls that read the same values, in one run.
//   EngineCheckGroup   CheckGroup over 1,000 reg_dword entries (ten keys of 100 values, every entry passing)
//   BareRegistryReads  for each of the same 1,000 values: open its key, read the DWORD, compare, close
// Both sides open the key per entry, as a check must (entries name their own keys). The end of the run
// prints engine time / bare time and exits 1 above 1.5.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "engine/engine.h"
#include "platform/machine/machine_image.h"
#include "platform/registry/registry.h"
#include "ratio_reporter.h"

namespace {

using namespace Kestrilon;
using namespace Kestrilon::Platform;
namespace fs = std::filesystem;

constexpr int kKeys = 10;
constexpr int kValuesPerKey = 100;
constexpr uint32_t kGoal = 150;  // percent

std::string KeyPath(int k) { return "Software\\Bench\\Key" + std::to_string(k); }
std::string ValueName(int v) { return "Value" + std::to_string(v); }

struct Image {
  fs::path root;
  Config::ConfigGroup group;
  Image() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "kestrilon-bench-engine-XXXXXX").string();
    root = fs::path(mkdtemp(pattern.data())) / "machine";
    std::string error;
    if (!MachineImage::Create(root, "win10-x64", false, &error)) {
      std::fprintf(stderr, "cannot create the image: %s\n", error.c_str());
      std::exit(1);
    }
    MachineImage::UseDirectory(root);
    group.type = "registry";
    for (int k = 0; k < kKeys; ++k) {
      RegistryKey key;
      RegistryKey::Create(HKEY_CURRENT_USER, ToU16(KeyPath(k)), KEY_ALL_ACCESS, key);
      for (int v = 0; v < kValuesPerKey; ++v) {
        key.SetDword(ToU16(ValueName(v)), static_cast<uint32_t>(v));
        Config::ConfigEntry entry;
        entry.text = "HKCU\\" + KeyPath(k);
        entry.attributes.Set("type", "reg_dword");
        entry.attributes.Set("name", ValueName(v));
        entry.attributes.Set("value", std::to_string(v));
        group.entries.push_back(std::move(entry));
      }
    }
  }
  ~Image() {
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
  static std::u16string ToU16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
};

Image& TheImage() {
  static Image image;
  return image;
}

void EngineCheckGroup(benchmark::State& state) {
  Config::ConfigGroup& group = TheImage().group;
  for (auto _ : state) {
    if (Assistant::CheckGroup(group, false) != Assistant::kPass) state.SkipWithError("the group did not pass");
  }
}

void BareRegistryReads(benchmark::State& state) {
  TheImage();
  std::u16string keys[kKeys];
  std::u16string names[kValuesPerKey];
  for (int k = 0; k < kKeys; ++k) keys[k] = Image::ToU16(KeyPath(k));
  for (int v = 0; v < kValuesPerKey; ++v) names[v] = Image::ToU16(ValueName(v));
  for (auto _ : state) {
    int passed = 0;
    for (int k = 0; k < kKeys; ++k) {
      for (int v = 0; v < kValuesPerKey; ++v) {
        RegistryKey key;
        if (RegistryKey::Open(HKEY_CURRENT_USER, keys[k], KEY_READ, key) != ERROR_SUCCESS) continue;
        uint32_t value = 0;
        if (key.GetDword(names[v], value) == ERROR_SUCCESS && value == static_cast<uint32_t>(v)) ++passed;
      }
    }
    if (passed != kKeys * kValuesPerKey) state.SkipWithError("a value did not read back");
  }
}

BENCHMARK(EngineCheckGroup)->Unit(benchmark::kMillisecond);
BENCHMARK(BareRegistryReads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Kestrilon::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.Ratio("EngineCheckGroup", "BareRegistryReads");
  benchmark::Shutdown();
  if (ratio < 0) return 0;  // one side filtered out
  std::printf("\nregistry group check / bare registry reads (wall time; the goal is at most %.2f): %.2f\n",
              kGoal / 100.0, ratio);
  return ratio * 100 > kGoal ? 1 : 0;
}
