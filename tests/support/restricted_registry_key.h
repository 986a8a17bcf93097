#pragma once
// Windows only: a registry key that grants everyone only some rights, as a user without an
// administrator's rights meets most of the machine's keys on Windows. Wine runs every program with an
// administrator's token, but it does check a key's security descriptor against the rights an open asks
// for (an administrator is not given what the descriptor does not grant), so a test can show that a read
// asks for no more than reading needs. The descriptor the key had is put back when the guard goes.
// (Wine's service manager takes a service's descriptor, SetServiceObjectSecurity, but checks no open
// against it: the services' rights cannot be shown that way.)
#ifdef _WIN32
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace Kestrilon::Testing {

class RestrictedRegistryKey {
 public:
  // The existing key `path` of `root` (in `view`: 0, KEY_WOW64_64KEY or KEY_WOW64_32KEY) now grants
  // everyone `rights` (KEY_READ: a read-only key), and the reading and changing of its descriptor.
  RestrictedRegistryKey(Platform::RegistryRoot root, std::u16string path, uint32_t rights, uint32_t view = 0);
  ~RestrictedRegistryKey();
  RestrictedRegistryKey(const RestrictedRegistryKey&) = delete;
  RestrictedRegistryKey& operator=(const RestrictedRegistryKey&) = delete;
  // Whether the descriptor was set (the key exists and took it).
  bool Restricted() const { return !saved_.empty(); }

 private:
  Platform::RegistryRoot root_;
  std::u16string path_;
  uint32_t view_;
  std::vector<uint8_t> saved_;  // the descriptor it had (self-relative)
};

}  // namespace Kestrilon::Testing
#endif
