#pragma once
// USB devices of the machine and the system's device-change notifications.
//
// Linux reads the tree under a sysfs root: $KESTRILON_SYSFS_ROOT, else /sys. The entries of
// <root>/bus/usb/devices are links into the devices tree; a root hub ("usbN") holds its port devices
// ("N-P") as sub-folders, an external hub "X" holds "X.P".
// Windows asks SetupAPI and the configuration manager: the root hubs are the present devices of the USB
// enumerator whose instance ids begin "USB\ROOT_HUB", a hub's ports are its child device nodes, and a
// device's vendor and product ids come from its instance id ("USB\VID_096E&PID_0713\..."). There a
// hub's `path` holds its device instance id.
// Every read is fresh: nothing is cached.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrilon::Platform {

// The sysfs root in use: $KESTRILON_SYSFS_ROOT when set and not empty, else "/sys". Empty on Windows.
std::filesystem::path UsbSysfsRoot();

// A root hub (the top of one host controller's tree) reached from bus/usb/devices.
struct UsbRootHub {
  std::filesystem::path path;  // the resolved folder in the devices tree
  std::string identity;        // the resolved folder: the same hub reached twice has the same identity
};

// The root hubs in the order a walk visits them: first the entries named usbN by bus number, then every
// entry that resolves to a root hub, in name order. A hub can appear more than once; callers keep a
// visited list by identity. No USB at all gives an empty list. Windows has no sysfs root and ignores it.
std::vector<UsbRootHub> FindUsbRootHubs(const std::filesystem::path& sysfsRoot);

// One occupied port of a hub, with the device descriptor's fields.
struct UsbPortDevice {
  uint32_t port = 0;
  std::filesystem::path path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint8_t deviceClass = 0;
  bool IsHub() const { return deviceClass == 0x09; }
  uint32_t DeviceId() const { return (uint32_t{vendorId} << 16) | productId; }
};

// The devices on a hub's ports, in port order; a port whose descriptor cannot be read is left out.
// nullopt when the hub itself cannot be read.
std::optional<std::vector<UsbPortDevice>> ReadUsbHubPorts(const std::filesystem::path& hubPath);

// The vendor and product ids a Windows device instance id or hardware id names
// ("USB\VID_096E&PID_0713\5&1A2B&0&1", "USB\VID_096E&PID_0713&REV_0100"), case aside; nullopt for
// every other id, a root hub's and an interface of a composite device ("...&MI_01") included: the
// device itself is its parent node, so it counts once.
struct UsbIds {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};
std::optional<UsbIds> ParseUsbInstanceId(std::string_view id);

// The system's notifications of USB device arrivals and removals: udev's netlink monitor on Linux; on
// Windows a message-only window ("Message", "KestrilonUSBWatcher") registered for the device-interface
// notifications of every class, on a thread of its own, which passes each change on through a pipe.
// Nothing is received while no one reads; the owner polls Fd() and calls ReceivePending.
class UsbDeviceMonitor {
 public:
  enum class Change { Arrival, Removal, Other };

  // nullptr (with a reason) when udev or netlink is not available on this machine.
  static std::unique_ptr<UsbDeviceMonitor> Open(std::string* error = nullptr);
  ~UsbDeviceMonitor();
  UsbDeviceMonitor(const UsbDeviceMonitor&) = delete;
  UsbDeviceMonitor& operator=(const UsbDeviceMonitor&) = delete;

  // Readable when notifications are pending; never blocks a reader. On Windows a C runtime descriptor
  // (the reading end of the pipe), as platform/fd's are.
  int Fd() const;
  // Every pending notification of a USB device, in arrival order; empty when none is pending.
  std::vector<Change> ReceivePending();

  struct Handles;  // private to platform/usb

 private:
  explicit UsbDeviceMonitor(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace Kestrilon::Platform
