// The watcher: the system's real notifications (udev's netlink channel; on Windows the notification
// window's messages), and the callbacks behind them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/fd/fd.h"
#include "usbkey/recording_dialog.h"
#include "usbkey/usbkey.h"
#ifdef _WIN32
#include "platform/win32_api.h"  // after our own headers

#include <dbt.h>
#else
#include <unistd.h>

#include "usbkey/usb_fixture.h"
#endif

namespace Kestrilon::UsbKey {
namespace {

using Testing::RecordingDialog;
using ::testing::ElementsAre;

// Serves the watcher as the program's loops do: through the host event source of its descriptor.
void ServeHostEventSourceOf(int fd) {
  int32_t id = 0;
  for (const auto& source : UI::HostEventSources()) {
    if (source.fd == fd) id = source.id;
  }
  ASSERT_NE(id, 0) << "the watcher's descriptor is no host event source";
  UI::DispatchHostEventSource(id);
}

bool WaitReadable(int fd, int timeoutMs) { return Platform::WaitUntilReadable({fd}, timeoutMs).at(0); }

// The process has one watcher; every test shares it.
class UsbDeviceWatcherTest : public ::testing::Test {
 protected:
  static UsbDeviceWatcher& Watcher() {
    static UsbDeviceWatcher& watcher = InstallUsbDeviceWatcher();
    return watcher;
  }
};

#ifdef _WIN32
TEST_F(UsbDeviceWatcherTest, DeviceChangeMessageAsksThePageToDetectItsKeys) {
  // Wine has no USB devices to plug: the messages the system would send go to the window directly.
  UsbDeviceWatcher& watcher = Watcher();
  ASSERT_GE(watcher.NotificationFd(), 0);
  HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, L"Message", L"KestrilonUSBWatcher");
  ASSERT_TRUE(window);
  RecordingDialog page;
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  ASSERT_TRUE(WaitReadable(watcher.NotificationFd(), 5000));
  ServeHostEventSourceOf(watcher.NotificationFd());
  EXPECT_THAT(page.calls, ElementsAre("isAnyKeyConnect()"));

  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  ASSERT_TRUE(WaitReadable(watcher.NotificationFd(), 5000));
  watcher.DispatchNotifications();
  EXPECT_EQ(page.calls.size(), 3u);

  watcher.DispatchNotifications();  // nothing pending: nothing called, nothing blocks
  EXPECT_FALSE(WaitReadable(watcher.NotificationFd(), 0));
  EXPECT_EQ(page.calls.size(), 3u);
}
#else
TEST_F(UsbDeviceWatcherTest, UdevNotificationOfAUsbDeviceAsksThePageToDetectItsKeys) {
  UsbDeviceWatcher& watcher = Watcher();
  if (watcher.NotificationFd() < 0) GTEST_SKIP() << "this machine offers no udev netlink monitor";
  RecordingDialog page;
  if (!Testing::SendUdevEvent("add", "usb", "usb_device")) {
    GTEST_SKIP() << "this sandbox refuses to send on the udev netlink group; the dispatch is tested below";
  }
  ASSERT_TRUE(WaitReadable(watcher.NotificationFd(), 5000));
  ServeHostEventSourceOf(watcher.NotificationFd());
  EXPECT_THAT(page.calls, ElementsAre("isAnyKeyConnect()"));

  // Interfaces and other subsystems do not count; a removal does.
  ASSERT_TRUE(Testing::SendUdevEvent("add", "usb", "usb_interface"));
  ASSERT_TRUE(Testing::SendUdevEvent("add", "block", "disk"));
  ASSERT_TRUE(Testing::SendUdevEvent("remove", "usb", "usb_device"));
  ASSERT_TRUE(WaitReadable(watcher.NotificationFd(), 5000));
  usleep(100 * 1000);  // the three messages are queued together
  watcher.DispatchNotifications();
  EXPECT_THAT(page.calls, ElementsAre("isAnyKeyConnect()", "isAnyKeyConnect()"));

  watcher.DispatchNotifications();  // nothing pending: nothing called, nothing blocks
  EXPECT_EQ(page.calls.size(), 2u);
}
#endif

TEST_F(UsbDeviceWatcherTest, DeviceChangeWithoutThePageCallsNothing) {
  UsbDeviceWatcher& watcher = Watcher();
  watcher.DeliverDeviceChange(kDeviceArrival, 0);  // before the dialog exists
  {
    RecordingDialog page;
    watcher.DeliverDeviceChange(kDeviceArrival, 0);
    watcher.DeliverDeviceChange(kDevNodesChanged, 0);
    EXPECT_THAT(page.calls, ElementsAre("isAnyKeyConnect()", "isAnyKeyConnect()"));
  }
  watcher.DeliverDeviceChange(kDeviceRemoveComplete, 0);  // after it has ended
}

std::vector<std::pair<uintptr_t, intptr_t>> seenChanges;
void RecordChange(uintptr_t wParam, intptr_t lParam) { seenChanges.emplace_back(wParam, lParam); }

TEST_F(UsbDeviceWatcherTest, CallbacksRunInTheOrderAddedAndEveryInstallAddsOne) {
  UsbDeviceWatcher& watcher = Watcher();
  EXPECT_EQ(UsbDeviceWatcher::Instance(), &watcher);
  const size_t before = watcher.CallbackCount();
  watcher.AddCallback(&RecordChange);
  EXPECT_EQ(&InstallUsbDeviceWatcher(), &watcher);  // the same watcher, one more NotifyKeyChange
  EXPECT_EQ(watcher.CallbackCount(), before + 2);

  RecordingDialog page;
  watcher.DeliverDeviceChange(kDeviceRemoveComplete, 42);
  EXPECT_THAT(seenChanges, ElementsAre(std::make_pair(kDeviceRemoveComplete, intptr_t{42})));
  // NotifyKeyChange was installed once by the first test's watcher and once here.
  EXPECT_EQ(page.calls.size(), 2u);
}

}  // namespace
}  // namespace Kestrilon::UsbKey
