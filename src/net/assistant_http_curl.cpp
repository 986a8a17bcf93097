// The program's agent over libcurl, which keeps TLS sessions of its own.
#include "net/http.h"
#include "platform/inetcache/inetcache.h"

namespace Kestrilon::Network {

CWinHttpAgent& AssistantHttp() {
  static AssistantHttpAgent agent;
  // Cleaning the browser's TLS state cleans the agent's too, as Schannel's cache serves WinHTTP.
  static const bool hooked = (Platform::SetClientSessionHook([] { agent.EndBrowserSession(); }), true);
  (void)hooked;
  return agent;
}

}  // namespace Kestrilon::Network
