#pragma once
// Whether the machine is connected, and whether a site can be reached: both real.
//
// On Linux, connected means a network interface other than loopback is up and has a route; a machine
// image may override the answer for demonstrations: HKLM\SYSTEM\KestrilonImage\Network, value "Connected"
// (REG_DWORD, 0 or 1). On Windows it is WinINet's answer. On both, a site is reachable when a TCP
// connection to its host and port can be made.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Kestrilon::Platform {

// InternetGetConnectedState: on Linux the image's override when it has one, else HasRoutedInterface();
// on Windows WinINet's InternetGetConnectedState.
bool InternetGetConnectedState();
#ifndef _WIN32
// A non-loopback interface that is up and running has a route in the kernel's tables under `procNet`.
bool HasRoutedInterface(const std::filesystem::path& procNet = "/proc/net");
#endif
// The first IPv4 address of an interface other than loopback, as dotted-decimal text; "127.0.0.1" when
// there is none. What a proxy script's myIpAddress asks.
std::string LocalIPv4Address();

// The host and port a URL names; the scheme's default port when it gives none (http 80, https 443,
// ftp 21). False for a URL without scheme or host, or an unknown scheme without a port.
bool ConnectTarget(std::string_view url, std::string& host, uint16_t& port);
// InternetCheckConnection with a forced connection: true when a TCP connection to the URL's host and
// port is made within `limit` (to any of the host's addresses, tried in turn within the limit).
bool InternetCheckConnection(std::string_view url, std::chrono::milliseconds limit);

}  // namespace Kestrilon::Platform
