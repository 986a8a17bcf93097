#pragma once
// Groups of configured entries to run through the engine, and the hosts image they check.
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/hosts_image.h"

namespace Kestrilon::Testing {

inline Config::ConfigGroup MakeGroup(const std::string& type, const std::vector<std::string>& texts,
                                     const std::string& ipAttribute = "") {
  Config::ConfigGroup group;
  group.type = type;
  for (const std::string& text : texts) {
    Config::ConfigEntry entry;
    entry.text = text;
    if (!ipAttribute.empty()) entry.attributes.Set("ip", ipAttribute);
    group.entries.push_back(std::move(entry));
  }
  return group;
}

}  // namespace Kestrilon::Testing
