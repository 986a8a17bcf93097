// The registry against the bare SQLite statements a program would need on the same database, in one run.
// Each pair does the same work on the same machine image, from the same input (key paths and value names
// in UTF-16, as the program names them) to the same output:
//   OpenAndRead   open HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion, read ProductName as UTF-16, close
//   ReadOpenKey   read one of 100 DWORD values of a key that stays open
//   OpenAndWrite  open a key, write a DWORD (one committed transaction), close
// The bare side prepares its statements once; per call it converts the path and the name to UTF-8 and
// folds them to upper case (the store's keys) in one loop, looks the key up by that path and binds without
// copying: the least a hand-written program on this schema can do. The end of the run prints registry
// time / bare time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "ratio_reporter.h"
#include "platform/machine/machine_image.h"
#include "platform/registry/registry.h"

namespace {

using namespace Kestrilon::Platform;
namespace fs = std::filesystem;

constexpr int kValues = 100;

struct Image {
  fs::path root;
  Image() {
    std::string pattern = (fs::temp_directory_path() / "kestrilon-bench-XXXXXX").string();
    root = fs::path(mkdtemp(pattern.data())) / "machine";
    std::string error;
    if (!MachineImage::Create(root, "win7-x86", false, &error)) {
      std::fprintf(stderr, "cannot create the image: %s\n", error.c_str());
      std::exit(1);
    }
    MachineImage::UseDirectory(root);
    RegistryKey key;
    RegistryKey::Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank\\Settings", KEY_ALL_ACCESS, key);
    for (int i = 0; i < kValues; ++i) key.SetDword(u"Value" + std::u16string(1, u'A' + i % 26) + char16_t(u'0' + i / 26), i);
  }
  ~Image() {
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
};

Image& TheImage() {
  static Image image;
  return image;
}

std::u16string ValueName(int i) { return u"Value" + std::u16string(1, u'A' + i % 26) + char16_t(u'0' + i / 26); }

// UTF-16 to UTF-8, with ASCII letters upper-cased when `fold`, appended to `out` (the bare side's one pass).
void AppendUtf8(std::u16string_view text, std::string& out, bool fold) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(fold && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

std::string Utf8(std::u16string_view text, bool fold) {
  std::string out;
  out.reserve(text.size());
  AppendUtf8(text, out, fold);
  return out;
}
std::string Folded(std::u16string_view text) { return Utf8(text, true); }

std::string MachineKeyPath(std::u16string_view path) {
  std::string out;
  out.reserve(5 + path.size());
  out += "HKLM\\";
  AppendUtf8(path, out, true);
  return out;
}

// The bare statements on the image's database.
class Bare {
 public:
  Bare() {
    sqlite3_open_v2((TheImage().root / "registry.db").c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db_, 30000);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    Prepare(&findKey_, "SELECT id FROM reg_keys WHERE path = ?1");
    Prepare(&queryValue_, "SELECT type, data FROM reg_values WHERE key_id = ?1 AND name_fold = ?2");
    Prepare(&upsert_,
            "INSERT INTO reg_values(key_id, name, name_fold, type, data) VALUES (?1, ?2, ?3, 4, ?4) "
            "ON CONFLICT(key_id, name_fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    Prepare(&begin_, "BEGIN IMMEDIATE");
    Prepare(&commit_, "COMMIT");
  }
  ~Bare() {
    for (sqlite3_stmt* s : {findKey_, queryValue_, upsert_, begin_, commit_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  int64_t FindKey(const std::string& path) {
    sqlite3_bind_text(findKey_, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    int64_t id = sqlite3_step(findKey_) == SQLITE_ROW ? sqlite3_column_int64(findKey_, 0) : 0;
    sqlite3_reset(findKey_);
    return id;
  }
  // A REG_SZ value as text (UTF-16LE up to its terminating null).
  bool QueryString(int64_t key, const std::string& fold, std::u16string& text) {
    sqlite3_bind_int64(queryValue_, 1, key);
    sqlite3_bind_text(queryValue_, 2, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(queryValue_) == SQLITE_ROW && sqlite3_column_int(queryValue_, 0) == 1;
    if (found) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(queryValue_, 1));
      text.resize(static_cast<size_t>(sqlite3_column_bytes(queryValue_, 1)) / 2);
      std::memcpy(text.data(), data, text.size() * 2);
      text.resize(std::min(text.size(), text.find(u'\0')));
    }
    sqlite3_reset(queryValue_);
    return found;
  }
  bool QueryDword(int64_t key, const std::string& fold, uint32_t& value) {
    sqlite3_bind_int64(queryValue_, 1, key);
    sqlite3_bind_text(queryValue_, 2, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(queryValue_) == SQLITE_ROW && sqlite3_column_int(queryValue_, 0) == 4 &&
                       sqlite3_column_bytes(queryValue_, 1) == 4;
    if (found) std::memcpy(&value, sqlite3_column_blob(queryValue_, 1), 4);
    sqlite3_reset(queryValue_);
    return found;
  }
  void Write(int64_t key, const std::string& name, const std::string& fold, uint32_t value) {
    Step(begin_);
    sqlite3_bind_int64(upsert_, 1, key);
    sqlite3_bind_text(upsert_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(upsert_, 3, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
    sqlite3_bind_blob(upsert_, 4, &value, 4, SQLITE_STATIC);
    Step(upsert_);
    Step(commit_);
  }

 private:
  void Prepare(sqlite3_stmt** statement, const char* sql) { sqlite3_prepare_v2(db_, sql, -1, statement, nullptr); }
  static void Step(sqlite3_stmt* statement) {
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *findKey_ = nullptr, *queryValue_ = nullptr, *upsert_ = nullptr, *begin_ = nullptr, *commit_ = nullptr;
};

void RegistryOpenAndRead(benchmark::State& state) {
  TheImage();
  for (auto _ : state) {
    RegistryKey key;
    std::u16string text;
    RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ, key);
    key.GetString(u"ProductName", text);
    benchmark::DoNotOptimize(text);
  }
}

void BareOpenAndRead(benchmark::State& state) {
  TheImage();
  Bare bare;
  for (auto _ : state) {
    int64_t key = bare.FindKey(MachineKeyPath(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));
    std::u16string text;
    bare.QueryString(key, Folded(u"ProductName"), text);
    benchmark::DoNotOptimize(text);
  }
}

void RegistryReadOpenKey(benchmark::State& state) {
  TheImage();
  RegistryKey key;
  RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank\\Settings", KEY_READ, key);
  int i = 0;
  for (auto _ : state) {
    uint32_t value = 0;
    key.GetDword(ValueName(i++ % kValues), value);
    benchmark::DoNotOptimize(value);
  }
}

void BareReadOpenKey(benchmark::State& state) {
  TheImage();
  Bare bare;
  int64_t key = bare.FindKey(MachineKeyPath(u"SOFTWARE\\Bank\\Settings"));
  int i = 0;
  for (auto _ : state) {
    uint32_t value = 0;
    bare.QueryDword(key, Folded(ValueName(i++ % kValues)), value);
    benchmark::DoNotOptimize(value);
  }
}

void RegistryOpenAndWrite(benchmark::State& state) {
  TheImage();
  int i = 0;
  for (auto _ : state) {
    RegistryKey key;
    RegistryKey::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bank\\Settings", KEY_SET_VALUE, key);
    key.SetDword(ValueName(i % kValues), static_cast<uint32_t>(i));
    ++i;
  }
}

void BareOpenAndWrite(benchmark::State& state) {
  TheImage();
  Bare bare;
  int i = 0;
  for (auto _ : state) {
    int64_t key = bare.FindKey(MachineKeyPath(u"SOFTWARE\\Bank\\Settings"));
    const std::u16string name = ValueName(i % kValues);
    bare.Write(key, Utf8(name, false), Folded(name), static_cast<uint32_t>(i));
    ++i;
  }
}

BENCHMARK(RegistryOpenAndRead);
BENCHMARK(BareOpenAndRead);
BENCHMARK(RegistryReadOpenKey);
BENCHMARK(BareReadOpenKey);
BENCHMARK(RegistryOpenAndWrite);
BENCHMARK(BareOpenAndWrite);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Kestrilon::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nregistry / bare SQLite (wall time; below 1 is faster):\n");
  constexpr std::pair<const char*, double> kPairs[] = {{"OpenAndRead", 1.25}, {"ReadOpenKey", 2}, {"OpenAndWrite", 2}};
  for (const auto& [pair, goal] : kPairs) {
    const double ratio = reporter.Ratio(std::string("Registry") + pair, std::string("Bare") + pair);
    if (ratio >= 0) std::printf("  %-13s %.2f (goal: at most %.2f)\n", pair, ratio, goal);
  }
  benchmark::Shutdown();
  return 0;
}
