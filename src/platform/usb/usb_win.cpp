// USB devices on Windows: the present devices of the USB enumerator (SetupAPI), their tree (the
// configuration manager), and device-change notifications on a message-only window of a thread of its own.
#include <algorithm>
#include <future>
#include <thread>

#include "platform/text/text.h"
#include "platform/usb/usb.h"
#include "platform/winsock_api.h"

#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

namespace Kestrilon::Platform {
namespace {

std::string InstanceId(DEVINST node) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN + 1, 0) != CR_SUCCESS) return {};
  return ToUtf8(FromWide(std::wstring_view(id)));
}

// A REG_MULTI_SZ property of a device node, as its strings.
std::vector<std::string> NodeStrings(DEVINST node, ULONG property) {
  ULONG size = 0;
  ULONG type = 0;
  if (::CM_Get_DevNode_Registry_PropertyW(node, property, &type, nullptr, &size, 0) != CR_BUFFER_SMALL || size == 0)
    return {};
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
  if (::CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &size, 0) != CR_SUCCESS) return {};
  std::vector<std::string> strings;
  for (const wchar_t* at = buffer.data(); *at; at += std::wcslen(at) + 1)
    strings.push_back(ToUtf8(FromWide(std::wstring_view(at))));
  return strings;
}

// The device class of a USB device as its compatible ids name it ("USB\Class_09&SubClass_00"); 0 when none do.
uint8_t DeviceClass(DEVINST node) {
  for (const std::string& id : NodeStrings(node, CM_DRP_COMPATIBLEIDS)) {
    const std::string lower = AsciiLower(id);
    constexpr std::string_view prefix = "usb\\class_";
    if (lower.compare(0, prefix.size(), prefix) != 0 || lower.size() < prefix.size() + 2) continue;
    const std::string digits = lower.substr(prefix.size(), 2);
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
    if (end == digits.c_str() + 2) return static_cast<uint8_t>(value);
  }
  return 0;
}

// The port a device sits on: the bus address its hub driver gives it.
uint32_t PortNumber(DEVINST node) {
  ULONG address = 0;
  ULONG size = sizeof address;
  if (::CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_ADDRESS, nullptr, &address, &size, 0) != CR_SUCCESS) return 0;
  return address;
}

struct DeviceInfoListDeleter {
  void operator()(void* list) const { ::SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(list)); }
};

}  // namespace

std::filesystem::path UsbSysfsRoot() { return {}; }

std::vector<UsbRootHub> FindUsbRootHubs(const std::filesystem::path&) {
  std::vector<UsbRootHub> hubs;
  HDEVINFO devices = ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return hubs;
  std::unique_ptr<void, DeviceInfoListDeleter> owner(devices);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    const std::string id = InstanceId(device.DevInst);
    const std::string lower = AsciiLower(id);
    if (lower.rfind("usb\\root_hub", 0) != 0) continue;
    hubs.push_back({std::filesystem::path(ToUtf16(id)), lower});
  }
  return hubs;
}

std::optional<std::vector<UsbPortDevice>> ReadUsbHubPorts(const std::filesystem::path& hubPath) {
  std::wstring id = hubPath.wstring();
  DEVINST hub = 0;
  if (::CM_Locate_DevNodeW(&hub, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return std::nullopt;
  std::vector<UsbPortDevice> devices;
  DEVINST child = 0;
  for (CONFIGRET found = ::CM_Get_Child(&child, hub, 0); found == CR_SUCCESS;
       found = ::CM_Get_Sibling(&child, child, 0)) {
    const std::string childId = InstanceId(child);
    const std::optional<UsbIds> ids = ParseUsbInstanceId(childId);
    if (!ids) continue;  // not a USB device with a descriptor of its own
    UsbPortDevice device;
    device.port = PortNumber(child);
    device.path = std::filesystem::path(ToUtf16(childId));
    device.vendorId = ids->vendorId;
    device.productId = ids->productId;
    device.deviceClass = DeviceClass(child);
    devices.push_back(std::move(device));
  }
  std::stable_sort(devices.begin(), devices.end(),
                   [](const UsbPortDevice& a, const UsbPortDevice& b) { return a.port < b.port; });
  return devices;
}

// ---- Device-change notifications.

namespace {

// The interface class the notifications are registered for, and the window's names.
constexpr GUID kNotifiedInterfaceClass = {0x25DBCE51, 0x6C8F, 0x4A72, {0x8A, 0x6D, 0xB5, 0x4C, 0x2B, 0x4F, 0xC8, 0x35}};
constexpr wchar_t kWindowClass[] = L"Message";
constexpr wchar_t kWindowTitle[] = L"KestrilonUSBWatcher";

// One byte per change travels through the loopback socket.
char ChangeByte(WPARAM event) {
  switch (event) {
    case DBT_DEVICEARRIVAL: return 'a';
    case DBT_DEVICEREMOVECOMPLETE: return 'r';
    default: return 'o';
  }
}

LRESULT CALLBACK WatcherWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    const auto sender = static_cast<SOCKET>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    const char change = ChangeByte(wParam);
    if (sender) ::send(sender, &change, 1, 0);
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterWatcherClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WatcherWindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Lets WM_DEVICECHANGE through the privilege filter of an elevated process, where the system has one.
void AllowDeviceChangeMessages(HWND window) {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  using FilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  using Filter = BOOL(WINAPI*)(UINT, DWORD);
  if (auto filterEx = reinterpret_cast<FilterEx>(reinterpret_cast<void*>(::GetProcAddress(user32, "ChangeWindowMessageFilterEx")))) {
    filterEx(window, WM_DEVICECHANGE, 1 /* MSGFLT_ALLOW */, nullptr);
  } else if (auto filter = reinterpret_cast<Filter>(reinterpret_cast<void*>(::GetProcAddress(user32, "ChangeWindowMessageFilter")))) {
    filter(WM_DEVICECHANGE, 1 /* MSGFLT_ADD */);
  }
}

// A datagram socket on a loopback port, and one connected to it.
bool MakeSocketPair(UniqueSocket& receiver, UniqueSocket& sender) {
  if (!EnsureWinsock()) return false;
  receiver = UniqueSocket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  sender = UniqueSocket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (!receiver.IsValid() || !sender.IsValid()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  u_long nonBlocking = 1;
  return ::bind(receiver.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
         ::getsockname(receiver.Get(), reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
         ::connect(sender.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
         ::ioctlsocket(receiver.Get(), FIONBIO, &nonBlocking) == 0;
}

}  // namespace

struct UsbDeviceMonitor::Handles {
  UniqueSocket receiver;  // Fd(): readable when a change is pending
  UniqueSocket sender;    // written by the window's thread only
  std::thread thread;     // owns the window and its message loop
  DWORD threadId = 0;     // where WM_QUIT is posted

  // Runs on the window's thread: the window, the registration, the loop until WM_QUIT, then the clean-up.
  void Run(std::promise<std::string> started) {
    threadId = ::GetCurrentThreadId();  // read by the owner once `started` is set
    if (!RegisterWatcherClass()) return started.set_value("the window class cannot be registered");
    HWND window = ::CreateWindowExW(0, kWindowClass, kWindowTitle, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!window) return started.set_value("the notification window cannot be created");
    ::SetWindowLongPtrW(window, GWLP_USERDATA, static_cast<LONG_PTR>(sender.Get()));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kNotifiedInterfaceClass;
    HDEVNOTIFY notification = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!notification) {
      ::DestroyWindow(window);
      return started.set_value("device notifications cannot be registered");
    }
    AllowDeviceChangeMessages(window);
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists before anyone posts
    started.set_value({});
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::UnregisterDeviceNotification(notification);
    ::DestroyWindow(window);
  }

  ~Handles() {
    if (!thread.joinable()) return;
    ::PostThreadMessageW(threadId, WM_QUIT, 0, 0);
    thread.join();
  }
};

std::unique_ptr<UsbDeviceMonitor> UsbDeviceMonitor::Open(std::string* error) {
  auto handles = std::make_unique<Handles>();
  if (!MakeSocketPair(handles->receiver, handles->sender)) {
    if (error) *error = "no loopback socket for the notifications";
    return nullptr;
  }
  std::promise<std::string> started;
  std::future<std::string> outcome = started.get_future();
  handles->thread = std::thread(&Handles::Run, handles.get(), std::move(started));
  std::string why = outcome.get();
  if (!why.empty()) {
    handles->thread.join();  // the thread has ended without a loop
    if (error) *error = why;
    return nullptr;
  }
  return std::unique_ptr<UsbDeviceMonitor>(new UsbDeviceMonitor(std::move(handles)));
}

UsbDeviceMonitor::UsbDeviceMonitor(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
UsbDeviceMonitor::~UsbDeviceMonitor() = default;

int UsbDeviceMonitor::Fd() const { return static_cast<int>(handles_->receiver.Get()); }

std::vector<UsbDeviceMonitor::Change> UsbDeviceMonitor::ReceivePending() {
  std::vector<Change> changes;
  char byte = 0;
  // The socket is non-blocking: receiving stops when nothing is left.
  while (::recv(handles_->receiver.Get(), &byte, 1, 0) == 1) {
    changes.push_back(byte == 'a' ? Change::Arrival : byte == 'r' ? Change::Removal : Change::Other);
  }
  return changes;
}

}  // namespace Kestrilon::Platform
