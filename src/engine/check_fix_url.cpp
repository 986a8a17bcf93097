// "url": a bank site must be reachable. Reads the entry's text (a URL). The check makes a real connection
// to the URL's host and port (the scheme's default port when it names none), within the HTTP client's
// connect limit; no TLS handshake, since the bank's certificates need not be trusted here. No repair.
#include "engine/engine.h"
#include "engine/item_classes.h"
#include "platform/connection/connection.h"

namespace Kestrilon::Assistant {

namespace {

class CheckFixUrl final : public ICheckFix {
 public:
  int32_t CheckEntry(const ConfigEntry& entry) override {
    return Platform::InternetCheckConnection(entry.text, Network::HttpTimeouts{}.connect) ? kPass : kFail;
  }

  Finding DescribeEntry(const ConfigEntry& entry) override {
    const bool reached = Platform::InternetCheckConnection(entry.text, Network::HttpTimeouts{}.connect);
    return {reached ? "a connection was made" : "no connection could be made", "a connection to the site"};
  }

  int32_t FixEntry(const ConfigEntry&) override { return kNotSupported; }
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixUrl() { return std::make_unique<CheckFixUrl>(); }

}  // namespace Kestrilon::Assistant
