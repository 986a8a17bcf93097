// The check of a registry group against a bare program doing the same check, in one run.
//   EngineCheckGroup   CheckGroup over 1,000 reg_dword entries (ten keys of 100 values, every entry passing)
//   BareSqliteChecks   for each of the same 1,000 entries, from the same parsed entries: the key's store
//                      path (HKCU is the user's tree under HKU) and the value name folded to upper case,
//                      the key looked up and the value read with two prepared SQLite statements on the
//                      image's database, the DWORD compared with the entry's number
//   RegistryApiReads   the same through our registry calls: open the key, read the DWORD, compare, close
// Every side looks the key up per entry, as a check must (entries name their own keys). The end of the run
// prints engine / bare SQLite (the goal) and engine / registry calls (what the engine adds to the
// registry), and exits 1 when the first is above its goal.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr uint32_t kGoal = 200;  // percent, engine / bare SQLite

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

// Upper-case ASCII folding of UTF-8 text, appended (the store's key paths and value names).
void AppendFolded(std::string_view text, std::string& out) {
  for (char c : text) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

class BareChecker {
 public:
  BareChecker() {
    sqlite3_open_v2((TheImage().root / "registry.db").c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(db_, "SELECT id FROM reg_keys WHERE path = ?1", -1, &findKey_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT type, data FROM reg_values WHERE key_id = ?1 AND name_fold = ?2", -1,
                       &queryValue_, nullptr);
    const std::u16string& sid = MachineImage::Current().Registry().userSid;
    userTree_ = "HKU\\" + std::string(sid.begin(), sid.end());
  }
  ~BareChecker() {
    sqlite3_finalize(findKey_);
    sqlite3_finalize(queryValue_);
    sqlite3_close(db_);
  }

  bool Passes(const Config::ConfigEntry& entry) {
    constexpr std::string_view kUser = "HKCU\\";
    if (entry.text.compare(0, kUser.size(), kUser) != 0) return false;
    path_ = userTree_;
    path_ += '\\';
    AppendFolded(std::string_view(entry.text).substr(kUser.size()), path_);
    sqlite3_bind_text(findKey_, 1, path_.data(), static_cast<int>(path_.size()), SQLITE_STATIC);
    const bool keyFound = sqlite3_step(findKey_) == SQLITE_ROW;
    const int64_t key = keyFound ? sqlite3_column_int64(findKey_, 0) : 0;
    sqlite3_reset(findKey_);
    if (!keyFound) return false;
    name_.clear();
    AppendFolded(entry.Attribute("name"), name_);
    sqlite3_bind_int64(queryValue_, 1, key);
    sqlite3_bind_text(queryValue_, 2, name_.data(), static_cast<int>(name_.size()), SQLITE_STATIC);
    uint32_t value = 0;
    const bool read = sqlite3_step(queryValue_) == SQLITE_ROW && sqlite3_column_int(queryValue_, 0) == 4 &&
                      sqlite3_column_bytes(queryValue_, 1) == 4;
    if (read) std::memcpy(&value, sqlite3_column_blob(queryValue_, 1), 4);
    sqlite3_reset(queryValue_);
    return read && value == std::strtoul(entry.Attribute("value").c_str(), nullptr, 0);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* findKey_ = nullptr;
  sqlite3_stmt* queryValue_ = nullptr;
  std::string userTree_, path_, name_;
};

void BareSqliteChecks(benchmark::State& state) {
  const Config::ConfigGroup& group = TheImage().group;
  BareChecker checker;
  for (auto _ : state) {
    size_t passed = 0;
    for (const Config::ConfigEntry& entry : group.entries) passed += checker.Passes(entry) ? 1 : 0;
    if (passed != group.entries.size()) state.SkipWithError("an entry did not pass");
  }
}

void RegistryApiReads(benchmark::State& state) {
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
BENCHMARK(BareSqliteChecks)->Unit(benchmark::kMillisecond);
BENCHMARK(RegistryApiReads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Kestrilon::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.Ratio("EngineCheckGroup", "BareSqliteChecks");
  const double overApi = reporter.Ratio("EngineCheckGroup", "RegistryApiReads");
  benchmark::Shutdown();
  std::printf("\nregistry group check (wall time):\n");
  if (ratio >= 0) std::printf("  / bare SQLite checks    %.2f (the goal is at most %.2f)\n", ratio, kGoal / 100.0);
  if (overApi >= 0) std::printf("  / registry calls alone  %.2f (what the engine adds to the registry)\n", overApi);
  return ratio * 100 > kGoal ? 1 : 0;
}
