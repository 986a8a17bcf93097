#pragma once
// Helpers of the engine tests: entries and groups built in code, registry values and files written into
// the throw-away image the test runs on.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "config/config.h"
#include "platform/fs/fs.h"
#include "platform/pe/pe.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "support/temp_dir.h"
#include "support/temp_machine.h"

namespace Kestrilon::Testing {

using Attributes = std::initializer_list<std::pair<std::string, std::string>>;

inline Config::ConfigEntry Entry(std::string text, Attributes attributes = {}) {
  Config::ConfigEntry entry;
  entry.text = std::move(text);
  for (const auto& [name, value] : attributes) entry.attributes.Set(name, value);
  return entry;
}

inline Config::ConfigGroup Group(std::string type, std::initializer_list<Config::ConfigEntry> entries) {
  Config::ConfigGroup group;
  group.type = std::move(type);
  group.entries = entries;
  return group;
}

// Opens (creating) root\path in the given view; fails the test when it cannot.
inline Platform::RegistryKey Key(Platform::RegistryRoot root, std::u16string_view path, uint32_t view = 0) {
  Platform::RegistryKey key;
  EXPECT_EQ(Platform::RegistryKey::Create(root, path, Platform::KEY_ALL_ACCESS | view, key), 0);
  return key;
}

// Whether root\path exists in the given view.
inline bool KeyExists(Platform::RegistryRoot root, std::u16string_view path, uint32_t view = 0) {
  Platform::RegistryKey key;
  return Platform::RegistryKey::Open(root, path, Platform::KEY_READ | view, key) == 0;
}

// A PE file with a version block a.b.c.d at a Windows path of the image (System32 not redirected).
inline void WriteVersionedFile(std::u16string_view windowsPath, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  Platform::FixedFileInfo info;
  info.dwFileVersionMS = uint32_t{a} << 16 | b;
  info.dwFileVersionLS = uint32_t{c} << 16 | d;
  const std::filesystem::path host = Platform::ToHostPath(windowsPath);
  std::filesystem::create_directories(host.parent_path());
  ASSERT_TRUE(Platform::WritePeWithVersion(host, info, false)) << host;
}

}  // namespace Kestrilon::Testing
