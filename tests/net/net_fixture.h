#pragma once
// The network tests' machine, with helpers to set the signed-in user's browser proxy settings: a
// throw-away machine image on Linux; on Windows the test run's own (Wine) machine, whose proxy settings
// are put back to none when the test ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "platform/machine/machine_image.h"
#endif

namespace Kestrilon::Network {

class NetworkImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    std::string error;
    ASSERT_TRUE(Platform::MachineImage::Create(image_.Path(), "win10-x64", true, &error)) << error;
    Platform::MachineImage::UseDirectory(image_.Path());
#endif
  }
#ifdef _WIN32
  void TearDown() override {
    settings_ = {};
    Platform::RegistryKey key;
    if (Platform::RegistryKey::Open(Platform::HKEY_CURRENT_USER, kInternetSettings, Platform::KEY_ALL_ACCESS, key) ==
        Platform::ERROR_SUCCESS) {
      for (std::u16string_view name : {u"ProxyServer", u"ProxyOverride", u"AutoConfigURL"}) key.DeleteValue(name);
      key.SetDword(u"ProxyEnable", 0);
    }
    WriteConnectionSettings();
  }
#endif

  void SetInternetSetting(std::u16string_view name, const std::string& text) {
    Platform::RegistryKey key;
    ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER, kInternetSettings, Platform::KEY_ALL_ACCESS, key),
              Platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(name, Platform::ToUtf16(text)), Platform::ERROR_SUCCESS);
    if (name == u"ProxyServer") settings_.server = text;
    if (name == u"ProxyOverride") settings_.bypass = text;
    if (name == u"AutoConfigURL") settings_.autoConfigUrl = text;
    WriteConnectionSettings();
  }
  void EnableProxy(const std::string& server, const std::string& bypass = "") { SetProxyEnabled(true, server, bypass); }
  // The browser's "automatically detect settings" (Windows only: the image has no such setting).
  void EnableAutoDetect() {
    settings_.autoDetect = true;
    WriteConnectionSettings();
  }
  void DisableProxy() { SetProxyEnabled(false); }

  static constexpr std::u16string_view kInternetSettings =
      u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  Testing::TempDir image_{"kestrilon-net"};

 private:
  void SetProxyEnabled(bool enabled, const std::string& server = "", const std::string& bypass = "") {
    Platform::RegistryKey key;
    ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER, kInternetSettings, Platform::KEY_ALL_ACCESS, key),
              Platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"ProxyEnable", enabled ? 1 : 0), Platform::ERROR_SUCCESS);
    settings_.enabled = enabled;
    if (!server.empty()) SetInternetSetting(u"ProxyServer", server);
    if (!bypass.empty()) SetInternetSetting(u"ProxyOverride", bypass);
    WriteConnectionSettings();
  }

  // Windows keeps the settings WinHTTP reads in one binary value beside the named ones
  // (Connections\DefaultConnectionSettings): a version, a change counter, the flags (1 direct, 2 named
  // proxy, 4 script, 8 automatic detection), then the proxy, the bypass list and the script address,
  // each after its length.
  void WriteConnectionSettings() {
#ifdef _WIN32
    std::vector<uint8_t> blob;
    auto dword = [&](uint32_t value) {
      for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    auto text = [&](const std::string& value) {
      dword(static_cast<uint32_t>(value.size()));
      blob.insert(blob.end(), value.begin(), value.end());
    };
    dword(0x46);
    dword(++changes_);
    dword(1 | (settings_.enabled ? 2 : 0) | (settings_.autoConfigUrl.empty() ? 0 : 4) | (settings_.autoDetect ? 8 : 0));
    text(settings_.server);
    text(settings_.bypass);
    text(settings_.autoConfigUrl);
    blob.resize(blob.size() + 32, 0);  // the automatic-detection fields, unused here
    Platform::RegistryKey key;
    ASSERT_EQ(Platform::RegistryKey::Create(Platform::HKEY_CURRENT_USER, std::u16string(kInternetSettings) + u"\\Connections",
                                            Platform::KEY_ALL_ACCESS, key),
              Platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"DefaultConnectionSettings", Platform::REG_BINARY, blob.data(), static_cast<uint32_t>(blob.size())),
              Platform::ERROR_SUCCESS);
#endif
  }

  struct {
    bool enabled = false;
    bool autoDetect = false;
    std::string server, bypass, autoConfigUrl;
  } settings_;
  uint32_t changes_ = 0;
};

}  // namespace Kestrilon::Network
