/*
 * Builds a fake sysfs USB tree under a given root for the enumeration tests, and sends udev
 * messages on netlink for the watcher tests. The constructor makes devices/ and bus/usb/devices/.
 * AddRootHub puts a usb<bus> folder under a controller folder. AddDevice adds a port device and
 * its first interface inside a hub that either method returned. Through AddBusLink, each folder
 * gets a relative link in bus/usb/devices. Descriptor attributes are one-line hex text without 0x.
 */
#include "usbkey/usb_fixture.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace Kestrilon::Testing {
namespace fs = std::filesystem;

namespace {

// udev's hash of the subsystem and device type, which its socket filters compare (MurmurHash2, seed 0).
uint32_t UdevHash(const std::string& text) {
  const uint32_t m = 0x5bd1e995;
  // With seed 0, the hash starts from the text's length.
  uint32_t h = static_cast<uint32_t>(text.size());
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t length = text.size();
  // Whole four-byte words are copied out with memcpy and read in host byte order.
  for (; length >= 4; data += 4, length -= 4) {
    uint32_t k;
    std::memcpy(&k, data, 4);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = (h * m) ^ k;
  }
  // The last one to three bytes are folded in here. "usb", three bytes long, goes only through
  // this tail.
  switch (length) {
    case 3: h ^= data[2] << 16; [[fallthrough]];
    case 2: h ^= data[1] << 8; [[fallthrough]];
    case 1: h ^= data[0]; h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  // Zero-padded lowercase hex: Hex(0x96E, 4) gives "096e", Hex(9, 2) gives "09".
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}
}  // namespace

UsbFixtureTree::UsbFixtureTree(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_ / "bus/usb/devices");
  fs::create_directories(root_ / "devices");
}

void UsbFixtureTree::WriteAttribute(const fs::path& folder, const std::string& name, const std::string& value) {
  std::ofstream(folder / name) << value << "\n";
}

void UsbFixtureTree::AddBusLink(const std::string& name, const fs::path& target) {
  // The target is relative to bus/usb/devices. For root/devices/pci0000:00/0000:00:14.0/usb1 it is
  // ../../../devices/pci0000:00/0000:00:14.0/usb1.
  fs::create_directory_symlink(fs::relative(target, root_ / "bus/usb/devices"), root_ / "bus/usb/devices" / name);
}

fs::path UsbFixtureTree::AddRootHub(uint32_t bus, const std::string& controller) {
  const fs::path controllerPath = root_ / "devices" / controller;
  fs::create_directories(controllerPath);
  WriteAttribute(controllerPath, "vendor", "0x8086");  // a PCI device: no USB descriptor
  const fs::path hub = controllerPath / ("usb" + std::to_string(bus));
  fs::create_directories(hub);
  WriteAttribute(hub, "idVendor", "1d6b");
  WriteAttribute(hub, "idProduct", "0002");
  WriteAttribute(hub, "bDeviceClass", "09");
  WriteAttribute(hub, "busnum", std::to_string(bus));
  AddBusLink(hub.filename().string(), hub);
  return hub;
}

fs::path UsbFixtureTree::AddDevice(const fs::path& hub, uint32_t port, uint16_t vendor, uint16_t product,
                                   uint8_t deviceClass) {
  const std::string hubName = hub.filename().string();
  // Port 4 of root hub usb1 is "1-4", and port 3 of hub 1-4 is "1-4.3".
  const std::string name = hubName.rfind("usb", 0) == 0 ? hubName.substr(3) + "-" + std::to_string(port)
                                                        : hubName + "." + std::to_string(port);
  const fs::path device = hub / name;
  fs::create_directories(device);
  WriteAttribute(device, "idVendor", Hex(vendor, 4));
  WriteAttribute(device, "idProduct", Hex(product, 4));
  WriteAttribute(device, "bDeviceClass", Hex(deviceClass, 2));
  // The interface folder and the kernel's links sit beside the port devices and must not count as ones.
  const fs::path interface = hub / (name + ":1.0");
  fs::create_directories(interface);
  // A hub device gets interface class 09; every other device gets 03.
  WriteAttribute(interface, "bInterfaceClass", Hex(deviceClass == 9 ? 9 : 3, 2));
  // The target is "..", the hub folder, so a walk that follows links into every subfolder would
  // meet the hub again.
  fs::create_directory_symlink(fs::relative(hub, device), device / "subsystem");
  // The device and its interface both get bus/usb/devices entries.
  AddBusLink(name, device);
  AddBusLink(name + ":1.0", interface);
  return device;
}

bool SendUdevEvent(const std::string& action, const std::string& subsystem, const std::string& devtype) {
  struct Header {
    char prefix[8];
    uint32_t magic, headerSize, propertiesOffset, propertiesLength;
    uint32_t subsystemHash, devtypeHash, tagBloomHigh, tagBloomLow;
  } header{};
  std::memcpy(header.prefix, "libudev", 8);
  header.magic = htonl(0xfeedcafe);
  header.headerSize = sizeof header;
  // The properties follow the header directly. headerSize and the offsets stay in host order,
  // while the magic and the hashes are put in network order.
  header.propertiesOffset = sizeof header;
  header.subsystemHash = htonl(UdevHash(subsystem));
  header.devtypeHash = htonl(UdevHash(devtype));
  std::string properties;
  for (const std::string& property :
       {"ACTION=" + action, std::string("DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-4"), "SUBSYSTEM=" + subsystem,
        "DEVTYPE=" + devtype, std::string("SEQNUM=4711")}) {
    properties += property;
    properties += '\0';
  }
  header.propertiesLength = static_cast<uint32_t>(properties.size());
  std::string message(reinterpret_cast<const char*>(&header), sizeof header);
  message += properties;

  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return false;
  sockaddr_nl destination{};
  destination.nl_family = AF_NETLINK;
  destination.nl_groups = 2;  // udev's group
  const bool sent = sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&destination),
                           sizeof destination) == static_cast<ssize_t>(message.size());
  close(fd);
  return sent;
}

}  // namespace Kestrilon::Testing
