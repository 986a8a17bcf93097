#pragma once
// The TLS side of the test servers: OpenSSL on Linux (http_test_tls_openssl.cpp); none on Windows
// (http_test_tls_win.cpp), where Debian has no OpenSSL build (HTTPS there: https_test_sites.h).
#include <cstddef>
#include <memory>

#include "support/http_test_server.h"
#include "support/test_socket.h"

namespace Kestrilon::Testing {

// One accepted TLS connection over a socket the caller keeps.
class TlsConnection {
 public:
  virtual ~TlsConnection() = default;
  // The count read, or -1 at the end or on an error.
  virtual long Read(char* buffer, size_t size) = 0;
  virtual bool Write(const char* data, size_t size) = 0;
};

class TlsServerContext {
 public:
  virtual ~TlsServerContext() = default;
  // The server's side of the handshake; null when the client refused it or went away.
  virtual std::unique_ptr<TlsConnection> Accept(SocketId socket) = 0;
};

// Null when TLS cannot be served with that identity (or on this system).
std::unique_ptr<TlsServerContext> MakeTlsServerContext(const TestTlsIdentity& identity);

}  // namespace Kestrilon::Testing
