// The program's agent on Windows. Schannel's TLS session cache serves WinHTTP itself, so cleaning the
// browser's TLS state needs no hook here.
#include "net/http.h"

namespace Kestrilon::Network {

CWinHttpAgent& AssistantHttp() {
  static AssistantHttpAgent agent;
  return agent;
}

}  // namespace Kestrilon::Network
