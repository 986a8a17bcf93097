// USB devices on Windows: the present devices of the USB enumerator (SetupAPI), their tree (the
// configuration manager), and device-change notifications on a message-only window of a thread of its
// own, handed to the owner through a pipe whose reading end is a C runtime descriptor (what the host's
// loops wait on, platform/fd).
#include <algorithm>
#include <future>
#include <thread>

#include "platform/text/text.h"
#include "platform/usb/usb.h"
#include "platform/win32_api.h"

#include <cfgmgr32.h>
#include <dbt.h>
#include <fcntl.h>
#include <io.h>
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

// The interface class named in the registration (all classes are asked for), and the window's names.
constexpr GUID kNotifiedInterfaceClass = {0x25DBCE51, 0x6C8F, 0x4A72, {0x8A, 0x6D, 0xB5, 0x4C, 0x2B, 0x4F, 0xC8, 0x35}};
constexpr wchar_t kWindowClass[] = L"Message";
constexpr wchar_t kWindowTitle[] = L"KestrilonUSBWatcher";
// Changes nobody has read yet beyond this many are dropped: the window's thread never waits on its reader,
// and the detections already pending cover them.
constexpr DWORD kMostPending = 1024;

// One byte per change travels through the pipe.
char ChangeByte(WPARAM event) {
  switch (event) {
    case DBT_DEVICEARRIVAL: return 'a';
    case DBT_DEVICEREMOVECOMPLETE: return 'r';
    default: return 'o';
  }
}

DWORD Pending(HANDLE readEnd) {
  DWORD available = 0;
  return ::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) ? available : 0;
}

}  // namespace

struct UsbDeviceMonitor::Handles {
  int readFd = -1;         // Fd(): the pipe's reading end, readable when a change is pending
  HANDLE readEnd = nullptr;  // the same end as a handle (owned by readFd)
  UniqueHandle writeEnd;   // written by the window's thread only
  std::thread thread;      // owns the window and its message loop
  DWORD threadId = 0;      // where WM_QUIT is posted

  void Post(WPARAM event) {
    if (Pending(readEnd) >= kMostPending) return;
    const char change = ChangeByte(event);
    DWORD written = 0;
    ::WriteFile(writeEnd.Get(), &change, 1, &written, nullptr);
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE) {
      if (auto* handles = reinterpret_cast<Handles*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) handles->Post(wParam);
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  // Runs on the window's thread: the window, the registration, the loop until WM_QUIT, then the clean-up.
  void Run(std::promise<std::string> started) {
    threadId = ::GetCurrentThreadId();  // read by the owner once `started` is set
    if (!RegisterWindowClass()) return started.set_value("the window class cannot be registered");
    HWND window = ::CreateWindowExW(0, kWindowClass, kWindowTitle, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!window) return started.set_value("the notification window cannot be created");
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kNotifiedInterfaceClass;
    // A message-only window gets no broadcasts (DBT_DEVNODES_CHANGED), so it asks for the arrivals and
    // removals of every interface class: a change of any device still starts a detection.
    HDEVNOTIFY notification = ::RegisterDeviceNotificationW(
        window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    if (!notification) {
      ::DestroyWindow(window);
      return started.set_value("device notifications cannot be registered");
    }
    AllowMessageFromLowerIntegrity(window, WM_DEVICECHANGE);  // through an elevated process's filter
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

  static bool RegisterWindowClass() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  // The pipe, neither end inherited by programs started from here.
  bool OpenPipe() {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0)) return false;
    writeEnd.Reset(write);
    readFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(read), _O_RDONLY | _O_BINARY);
    if (readFd < 0) {
      ::CloseHandle(read);
      return false;
    }
    readEnd = read;
    return true;
  }

  ~Handles() {
    if (thread.joinable()) {
      ::PostThreadMessageW(threadId, WM_QUIT, 0, 0);
      thread.join();
    }
    if (readFd >= 0) ::_close(readFd);
  }
};

std::unique_ptr<UsbDeviceMonitor> UsbDeviceMonitor::Open(std::string* error) {
  auto handles = std::make_unique<Handles>();
  if (!handles->OpenPipe()) {
    if (error) *error = "no pipe for the notifications";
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

int UsbDeviceMonitor::Fd() const { return handles_->readFd; }

std::vector<UsbDeviceMonitor::Change> UsbDeviceMonitor::ReceivePending() {
  std::vector<Change> changes;
  // Only what is there: reading never waits for the window's thread.
  const DWORD pending = Pending(handles_->readEnd);
  if (pending == 0) return changes;
  std::string bytes(pending, '\0');
  DWORD read = 0;
  if (!::ReadFile(handles_->readEnd, bytes.data(), pending, &read, nullptr)) return changes;
  for (DWORD i = 0; i < read; ++i)
    changes.push_back(bytes[i] == 'a' ? Change::Arrival : bytes[i] == 'r' ? Change::Removal : Change::Other);
  return changes;
}

}  // namespace Kestrilon::Platform
