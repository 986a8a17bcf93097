// The factory: one instance of each item class, found by its type word.
//
// The table is explicit (no self-registration: the libraries are static and the linker would drop a
// class file nothing refers to). A word whose class has not been built yet has no maker; GetCheckFix
// answers null for it and the group operations answer 0.
#include <array>
#include <memory>
#include <string_view>

#include "engine/item_classes.h"

namespace Kestrilon::Assistant {
namespace {

struct FactoryRow {
  std::string_view typeWord;
  std::unique_ptr<ICheckFix> (*make)();
};

// One line per class.
constexpr std::array kFactoryTable{
    FactoryRow{"registry", &MakeCheckFixRegistry},
    FactoryRow{"clsid", &MakeCheckFixCOM},
    FactoryRow{"iehomepage", &MakeCheckFixIEHomepage},
    FactoryRow{"compatibility", &MakeCheckFixCompatibilityView},
    FactoryRow{"host", &MakeCheckFixHost},
    FactoryRow{"dns", &MakeCheckFixDns},
    FactoryRow{"url", &MakeCheckFixUrl},
    FactoryRow{"trust", &MakeCheckFixTrust},
    FactoryRow{"cfca", &MakeCheckFixCFCA},
    FactoryRow{"file", &MakeCheckFixFile},
    FactoryRow{"service", &MakeCheckFixService},
    FactoryRow{"install", &MakeItemInstall},
    FactoryRow{"uninstall", &MakeItemUninstall},
};

struct Instances {
  std::array<std::unique_ptr<ICheckFix>, kFactoryTable.size()> objects;
  Instances() {
    for (size_t i = 0; i < kFactoryTable.size(); ++i)
      if (kFactoryTable[i].make) objects[i] = kFactoryTable[i].make();
  }
};

}  // namespace

ICheckFix* GetCheckFix(std::string_view typeWord) {
  static Instances instances;  // built on first use, thread-safely; destroyed at exit
  for (size_t i = 0; i < kFactoryTable.size(); ++i)
    if (kFactoryTable[i].typeWord == typeWord) return instances.objects[i].get();
  return nullptr;
}

}  // namespace Kestrilon::Assistant
