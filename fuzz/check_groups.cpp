// The check/fix engine on arbitrary configuration documents: every registry and COM group is checked
// (both stop rules) and repaired, and every item detected, on a throw-away machine image. Nothing in a
// document may crash the engine or make it hang.
//
// The image lives in /dev/shm when there is one (repairs commit registry transactions), is created once,
// and is replaced every few thousand inputs so that the keys earlier repairs created stay few.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "engine/engine.h"
#include "platform/machine/machine_image.h"
#include "platform/pe/pe.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;
using namespace Kestrilon;

constexpr int kInputsPerImage = 5000;
constexpr size_t kMaxEntriesPerInput = 16;

class FuzzImage {
 public:
  FuzzImage() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "kestrilon-fuzz-engine-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a folder");
    folder_ = pattern;
  }
  ~FuzzImage() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // A fresh image every kInputsPerImage inputs: a registered control with a versioned server, a disabled
  // mark, and the two policies the items look at.
  void Next() {
    if (inputs_++ % kInputsPerImage != 0) return;
    const fs::path root = folder_ / ("image" + std::to_string(inputs_ / kInputsPerImage % 2));
    std::string error;
    if (!Platform::MachineImage::Create(root, (inputs_ / kInputsPerImage) % 4 == 3 ? "win7-x86" : "win10-x64", true, &error))
      Fail(error.c_str());
    Platform::MachineImage::UseDirectory(root);
    using namespace Platform;
    FixedFileInfo info;
    info.dwFileVersionMS = 2 << 16 | 1;
    const fs::path server = MachineImage::Current().DriveRoot('c') / "control.dll";
    WritePeWithVersion(server, info, false);
    RegistryKey key;
    RegistryKey::Create(HKEY_CLASSES_ROOT, u"CLSID\\{A}\\InprocServer32", KEY_ALL_ACCESS, key);
    key.SetString(u"", u"C:\\control.dll");
    RegistryKey::Create(HKEY_CLASSES_ROOT, u"CLSID\\{B}\\InprocServer32", KEY_ALL_ACCESS | KEY_WOW64_64KEY, key);
    key.SetString(u"", u"%SystemDrive%\\control.dll", REG_EXPAND_SZ);
    RegistryKey::Create(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{A}\\x",
                        KEY_ALL_ACCESS, key);
    RegistryKey::Create(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{A}",
                        KEY_ALL_ACCESS, key);
    key.SetDword(u"Flags", 1);
    RegistryKey::Create(HKEY_CURRENT_USER, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                        KEY_ALL_ACCESS, key);
    key.SetDword(u"Disableregistrytools", 1);
  }

 private:
  [[noreturn]] static void Fail(const char* why) {
    std::fprintf(stderr, "fuzz image: %s\n", why);
    std::abort();
  }
  fs::path folder_;
  int inputs_ = 0;
};

bool Fuzzable(const std::string& type) { return type == "registry" || type == "clsid" || type == "iehomepage"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzImage image;
  image.Next();
  Config::Configuration config;
  config.ParseDocument(std::string(reinterpret_cast<const char*>(data), size));
  size_t budget = kMaxEntriesPerInput;
  for (const Config::ConfigGroup& parsed : config.Groups()) {
    if (!Fuzzable(parsed.type) || parsed.entries.size() > budget) continue;
    budget -= parsed.entries.size();
    Config::ConfigGroup group = parsed;
    Assistant::CheckGroup(group, true);
    Assistant::CheckGroup(group, false);
    Assistant::FixGroup(group);
    Assistant::CheckGroup(group, false);
  }
  for (size_t i = 0; i < config.ItemCount(); ++i) {
    Config::ConfigItem* item = config.GetItem(i);
    bool fuzzable = item->detect.size() <= budget;
    for (const Config::ConfigEntry& entry : item->detect) fuzzable = fuzzable && Fuzzable(entry.Attribute("dtype"));
    if (!fuzzable) continue;
    budget -= item->detect.size();
    Assistant::DetectItem(*item);
    Assistant::DetectEntries(*item, true);
  }
  return 0;
}
