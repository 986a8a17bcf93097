#pragma once
// Owners of the transport's handles, named after the WinHTTP handles they stand for: the session, the
// connection to one host and port, and one request on it. On Windows they hold WinHTTP's own handles;
// on Linux, libcurl's (winhttp_handles_curl.h).
#include <cstdint>
#include <string_view>

namespace Kestrilon::Network {

// Owns one handle; null when it holds none. Close releases it (a handle whose release fails is kept);
// destruction closes.
class CWinHttp {
 public:
  CWinHttp(const CWinHttp&) = delete;
  CWinHttp& operator=(const CWinHttp&) = delete;
  virtual ~CWinHttp() { Close(); }

  bool IsOpen() const { return handle_ != nullptr; }
  void Close() {
    if (handle_ && closer_(handle_)) handle_ = nullptr;
  }

 protected:
  using Closer = bool (*)(void*);
  explicit CWinHttp(Closer closer) : closer_(closer) {}
  void Attach(void* handle) {
    Close();
    handle_ = handle;
  }
  void* Handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
  Closer closer_;
};

}  // namespace Kestrilon::Network

#ifdef _WIN32
#include "net/winhttp_handles_win.h"
#else
#include "net/winhttp_handles_curl.h"
#endif
