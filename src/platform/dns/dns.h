#pragma once
// Name resolution through the machine's real resolver.
//
// Names go through the system's host lookup (the hosts file, then DNS), dotted IPv4 addresses through
// the reverse lookup; when neither answers, one DNS query of type A is sent. Only IPv4 addresses are
// answered. On Linux $KESTRILON_DNS_SERVER ("address:port", IPv4) names the nameserver in place of the
// system's, so tests can answer from a responder of their own; Windows offers no way to point one lookup
// at a server and port of our choosing, so there the system's resolver always answers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrilon::Platform {

// The IPv4 addresses `name` resolves to, as dotted-decimal texts, in the resolver's order, each once;
// empty when it does not resolve.
std::vector<std::string> ResolveIPv4Addresses(std::string_view name);

// The first IPv4 address the system's host lookup alone gives `host` (no reverse lookup, no query of
// our own), as dotted-decimal text; nullopt when it gives none. What a proxy script's dnsResolve asks.
std::optional<std::string> LookUpFirstIPv4Address(std::string_view host);

}  // namespace Kestrilon::Platform
