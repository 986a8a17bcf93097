// The USB tree and the notification window on the machine itself. The test prefix has no USB devices and
// nothing here can plug one in: the walk is checked on what the system reports (under Wine, nothing), and
// a device change is stood in for by a WM_DEVICECHANGE sent to the window, as the system sends it.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>
#include <io.h>

#include <chrono>
#include <thread>

#include "platform/usb/usb.h"

namespace Kestrilon::Platform {
namespace {

using Change = UsbDeviceMonitor::Change;

HWND FindWatcherWindow() { return ::FindWindowExW(HWND_MESSAGE, nullptr, L"Message", L"KestrilonUSBWatcher"); }

// Every change pending within `limit`, waiting until `count` have come.
std::vector<Change> ReceiveChanges(UsbDeviceMonitor& monitor, size_t count, std::chrono::milliseconds limit) {
  std::vector<Change> changes;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (changes.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (Change change : monitor.ReceivePending()) changes.push_back(change);
    if (changes.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return changes;
}

TEST(UsbTree, WhatTheSystemReportsIsAWalkableTree) {
  for (const UsbRootHub& hub : FindUsbRootHubs(UsbSysfsRoot())) {
    EXPECT_FALSE(hub.identity.empty());
    const auto ports = ReadUsbHubPorts(hub.path);
    ASSERT_TRUE(ports.has_value()) << hub.path.string();
    for (const UsbPortDevice& device : *ports)
      EXPECT_TRUE(ParseUsbInstanceId(device.path.string()).has_value()) << device.path.string();
  }
  EXPECT_EQ(ReadUsbHubPorts(L"USB\\ROOT_HUB30\\NO&SUCH&HUB"), std::nullopt);
}

TEST(UsbDeviceMonitor, PassesEachDeviceChangeOnInOrder) {
  std::string why;
  std::unique_ptr<UsbDeviceMonitor> monitor = UsbDeviceMonitor::Open(&why);
  ASSERT_TRUE(monitor) << why;
  // A C runtime descriptor whose handle holds a byte per pending change: what the host's loops wait on.
  const auto readEnd = reinterpret_cast<HANDLE>(::_get_osfhandle(monitor->Fd()));
  ASSERT_NE(readEnd, INVALID_HANDLE_VALUE);
  auto pending = [&] {
    DWORD available = 0;
    return ::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) ? available : DWORD{999};
  };
  EXPECT_EQ(pending(), 0u);
  EXPECT_TRUE(monitor->ReceivePending().empty());
  HWND window = FindWatcherWindow();
  ASSERT_TRUE(window);
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
  ::SendMessageW(window, WM_TIMER, 0, 0);  // not a device change: nothing
  EXPECT_EQ(pending(), 3u);
  EXPECT_EQ(ReceiveChanges(*monitor, 3, std::chrono::seconds(5)),
            (std::vector<Change>{Change::Arrival, Change::Other, Change::Removal}));
  EXPECT_TRUE(monitor->ReceivePending().empty());
  EXPECT_EQ(pending(), 0u);
}

TEST(UsbDeviceMonitor, ClosesItsWindowAndThreadWhenItGoes) {
  DWORD handlesBefore = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &handlesBefore);
  for (int round = 0; round < 20; ++round) {
    auto monitor = UsbDeviceMonitor::Open();
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(FindWatcherWindow());
  }
  EXPECT_FALSE(FindWatcherWindow());
  DWORD handlesAfter = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &handlesAfter);
  EXPECT_LE(handlesAfter, handlesBefore + 2) << "handles left behind by closed monitors";
  // Two at once each have a window of their own.
  auto first = UsbDeviceMonitor::Open();
  auto second = UsbDeviceMonitor::Open();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->Fd(), second->Fd());
}

}  // namespace
}  // namespace Kestrilon::Platform
