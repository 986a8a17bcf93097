// The LAN connection's proxy options, read where the browser keeps them for the signed-in user.
#include "platform/registry/registry.h"
#include "platform/seccenter/seccenter.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

constexpr std::u16string_view kInternetSettings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string ReadString(const RegistryKey& key, std::u16string_view name) {
  std::u16string value;
  if (key.GetString(name, value) != ERROR_SUCCESS) return {};
  return ToUtf8(value);
}

}  // namespace

ConnectionProxyOptions ReadLanProxyOptions() {
  ConnectionProxyOptions options;
  RegistryKey key;
  if (RegistryKey::Open(HKEY_CURRENT_USER, kInternetSettings, KEY_READ, key) != ERROR_SUCCESS) return options;
  uint32_t enabled = 0;
  if (key.GetDword(u"ProxyEnable", enabled) == ERROR_SUCCESS && enabled != 0) {
    options.proxyServer = ReadString(key, u"ProxyServer");
    options.bypassList = ReadString(key, u"ProxyOverride");
    if (!options.proxyServer.empty()) options.flags |= PROXY_TYPE_PROXY;
  }
  options.autoConfigUrl = ReadString(key, u"AutoConfigURL");
  if (!options.autoConfigUrl.empty()) options.flags |= PROXY_TYPE_AUTO_PROXY_URL;
  // "Automatically detect settings" is kept only in the connection's binary settings: a version, a
  // change counter, then the PROXY_TYPE_* flags, each a little-endian 32-bit word.
  RegistryKey connections;
  std::vector<uint8_t> blob;
  uint32_t type = 0;
  if (key.OpenSubKey(u"Connections", KEY_READ, connections) == ERROR_SUCCESS &&
      connections.QueryValue(u"DefaultConnectionSettings", &type, blob) == ERROR_SUCCESS && type == REG_BINARY &&
      blob.size() >= 12 && (blob[8] & PROXY_TYPE_AUTO_DETECT) != 0)
    options.flags |= PROXY_TYPE_AUTO_DETECT;
  return options;
}

bool IsProxyEnabled() {
  return (ReadLanProxyOptions().flags & (PROXY_TYPE_PROXY | PROXY_TYPE_AUTO_PROXY_URL)) != 0;
}

}  // namespace Kestrilon::Platform
