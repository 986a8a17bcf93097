#pragma once
// The scripts the host injects at document start into the top frame of its own pages (bridge.js and
// bridge_relay.js, compiled into the program as resources of the window).
#include <string>

namespace Kestrilon::UI {
// In the page's world: defines window.external (callc, asyncallc, asyncalld, getCom) and
// window.__kestrilonHost, through which the host calls into the page; forwards the element events the
// host handles itself.
const std::string& BridgeScript();
// In the bridge's own world: the only script that can post to the host's message handler.
const std::string& BridgeRelayScript();
// The script world of the relay and of the message handler; page scripts of any frame run elsewhere.
inline constexpr const char* kBridgeWorld = "kestrilon-bridge";
// The name of the script message handler the relay posts to.
inline constexpr const char* kBridgeMessageHandler = "kestrilon";
// The handler of the asynchronous calls that have a callback: the message's reply is the callback's call.
inline constexpr const char* kBridgeCallHandler = "kestrilonCall";
// The path (on the page's own origin) that callc's synchronous request goes to.
inline constexpr const char* kCallPath = "/__kestrilon/callc";
// The origin of the program's own pages: the only one whose callc requests are answered.
inline constexpr const char* kOwnOrigin = "res://kestrilon";
}  // namespace Kestrilon::UI
