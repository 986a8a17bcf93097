#pragma once
// Registry state a test changes outside what its TempMachine puts back by itself. On Linux the image goes
// with the test anyway; on Windows the machine is the test run's own prefix, which every test leaves as
// it found it. Both work through the registry facility, so a test uses them the same way on both systems.
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace Kestrilon::Testing {

// One value, put back as it was (or removed, when there was none) when the object goes.
class SavedRegistryValue {
 public:
  SavedRegistryValue(Platform::RegistryRoot root, std::u16string path, std::u16string name, uint32_t view = 0)
      : root_(root), path_(std::move(path)), name_(std::move(name)), view_(view) {
    Platform::RegistryKey key;
    if (Platform::RegistryKey::Open(root_, path_, Platform::KEY_READ | view_, key) != Platform::ERROR_SUCCESS) return;
    Saved saved;
    if (key.QueryValue(name_, &saved.type, saved.data) == Platform::ERROR_SUCCESS) saved_ = std::move(saved);
  }
  ~SavedRegistryValue() {
    Platform::RegistryKey key;
    if (Platform::RegistryKey::Open(root_, path_, Platform::KEY_ALL_ACCESS | view_, key) != Platform::ERROR_SUCCESS)
      return;
    if (saved_)
      key.SetValue(name_, saved_->type, saved_->data.data(), static_cast<uint32_t>(saved_->data.size()));
    else
      key.DeleteValue(name_);
  }
  SavedRegistryValue(const SavedRegistryValue&) = delete;
  SavedRegistryValue& operator=(const SavedRegistryValue&) = delete;

 private:
  struct Saved {
    uint32_t type = 0;
    std::vector<uint8_t> data;
  };
  Platform::RegistryRoot root_;
  std::u16string path_, name_;
  uint32_t view_;
  std::optional<Saved> saved_;
};

// A key the test is about to create: when the object goes, the key is deleted with everything below it,
// together with the parents the test's creating it added.
class RemovedRegistryKey {
 public:
  RemovedRegistryKey(Platform::RegistryRoot root, std::u16string path, uint32_t view = 0)
      : root_(root), view_(view) {
    // The first key on the way down that is not there yet is the one to delete.
    for (size_t end = 0; end != std::u16string::npos;) {
      end = path.find(u'\\', end + 1);
      const std::u16string prefix = path.substr(0, end);
      Platform::RegistryKey key;
      if (Platform::RegistryKey::Open(root_, prefix, Platform::KEY_READ | view_, key) != Platform::ERROR_SUCCESS) {
        path_ = prefix;
        return;
      }
    }
  }
  ~RemovedRegistryKey() {
    if (path_.empty()) return;  // it was there before
    const size_t slash = path_.rfind(u'\\');
    Platform::RegistryKey parent;
    if (Platform::RegistryKey::Open(root_, slash == std::u16string::npos ? u"" : path_.substr(0, slash),
                                    Platform::KEY_ALL_ACCESS | view_, parent) != Platform::ERROR_SUCCESS)
      return;
    const std::u16string name = slash == std::u16string::npos ? path_ : path_.substr(slash + 1);
    parent.DeleteTree(name);
    parent.DeleteSubKey(name);
  }
  RemovedRegistryKey(const RemovedRegistryKey&) = delete;
  RemovedRegistryKey& operator=(const RemovedRegistryKey&) = delete;

 private:
  Platform::RegistryRoot root_;
  uint32_t view_;
  std::u16string path_;
};

}  // namespace Kestrilon::Testing
