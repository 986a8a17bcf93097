/*
 * Answers DNS queries over UDP on a loopback port from two in-memory tables: names to IPv4
 * addresses for A queries, and reverse in-addr.arpa names to host names for PTR queries. The
 * constructor binds a kernel-chosen port and starts a thread running Serve, which receives each
 * datagram, hands it to Answer and sends back any non-empty reply. The destructor sets stop_ and
 * joins, relying on the 100 ms receive timeout for Serve to notice. AddA and AddPtr fill the
 * tables under mutex_, which Answer also takes, so records can be added while queries arrive.
 */
#include "support/dns_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace Kestrilon::Testing {
namespace {

// Lowercases and drops one trailing dot, so "Example.COM." and "example.com" reach the same key in
// a_ and in Answer's lookup.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Appends the low 16 bits in network byte order: 0x8183 becomes 0x81 then 0x83.
void Put16(std::string& out, unsigned value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

// Builds length-prefixed labels ending in a zero byte: "ab.c" becomes 2 'a' 'b' 1 'c' 0, and an
// empty name becomes the single zero byte.
std::string EncodeName(const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out += static_cast<char>(dot - start);
    out += name.substr(start, dot - start);
    start = dot + 1;
  }
  out += '\0';
  return out;
}

}  // namespace

DnsTestServer::DnsTestServer() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error("dns test server: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The 100 ms receive timeout wakes Serve's loop so it rechecks stop_; without it the
  // destructor's join would wait for the next query.
  timeval wait{0, 100'000};
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(socket_);
    throw std::runtime_error("dns test server: cannot bind");
  }
  // Binding to port zero lets the kernel choose, and getsockname reads the chosen port back.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

DnsTestServer::~DnsTestServer() {
  stop_ = true;
  // The socket is closed only after the join, so Serve never receives on a closed descriptor.
  thread_.join();
  ::close(socket_);
}

void DnsTestServer::AddA(const std::string& name, const std::string& dottedAddress) {
  std::lock_guard lock(mutex_);
  // Each call appends, so a name added twice answers with both addresses.
  a_[Lower(name)].push_back(dottedAddress);
}

void DnsTestServer::AddPtr(const std::string& dottedAddress, const std::string& name) {
  in_addr address{};
  inet_aton(dottedAddress.c_str(), &address);
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  std::string reverse = std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
                        std::to_string(b[0]) + ".in-addr.arpa";
  std::lock_guard lock(mutex_);
  // A later AddPtr for the same address replaces the earlier name.
  ptr_[reverse] = name;
}

std::string DnsTestServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void DnsTestServer::Serve() {
  char buffer[1500];
  while (!stop_) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    ssize_t length = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &size);
    // Timeouts and errors land here and loop back to check stop_.
    if (length <= 0) continue;
    std::string reply = Answer(std::string(buffer, static_cast<size_t>(length)));
    if (reply.empty()) continue;
    ::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), size);
    // Counts replies handed to sendto, whether or not sending succeeded.
    ++answered_;
  }
}

std::string DnsTestServer::Answer(const std::string& query) {
  // Anything shorter than the 12-byte header gets no reply.
  if (query.size() < 12) return {};
  // The question: labels up to a zero length, then type and class.
  std::string name;
  size_t at = 12;
  while (at < query.size() && query[at] != 0) {
    size_t length = static_cast<unsigned char>(query[at]);
    // A length above 63 (such as a compression pointer) or a label running past the datagram drops
    // the query.
    if (length > 63 || at + 1 + length > query.size()) return {};
    if (!name.empty()) name += '.';
    name += query.substr(at + 1, length);
    at += 1 + length;
  }
  // at points at the name's zero byte; the four type and class bytes after it must also be
  // present.
  if (at + 5 > query.size()) return {};
  const unsigned type = (static_cast<unsigned char>(query[at + 1]) << 8) | static_cast<unsigned char>(query[at + 2]);
  // The question is echoed raw: for "ab.c" that is 2ab1c0 plus type and class, ten bytes.
  const std::string question = query.substr(12, at + 5 - 12);
  name = Lower(name);

  std::vector<std::string> records;  // rdata
  // A name known for another type answers NOERROR with no records.
  unsigned rcode = 3;                // NXDOMAIN unless the name is known
  {
    std::lock_guard lock(mutex_);
    if (auto found = a_.find(name); found != a_.end()) {
      rcode = 0;
      if (type == 1) {
        for (const std::string& dotted : found->second) {
          in_addr address{};
          inet_aton(dotted.c_str(), &address);
          records.push_back(std::string(reinterpret_cast<const char*>(&address), 4));
        }
      }
    }
    if (auto found = ptr_.find(name); found != ptr_.end()) {
      rcode = 0;
      if (type == 12) records.push_back(EncodeName(found->second));
    }
  }
  std::string reply = query.substr(0, 2);  // the query's id
  // 0x8180 sets the response, recursion-desired and recursion-available bits; an unknown name
  // gives 0x8183.
  Put16(reply, 0x8180 | rcode);            // a response, recursion desired and available
  Put16(reply, 1);
  Put16(reply, static_cast<unsigned>(records.size()));
  Put16(reply, 0);
  Put16(reply, 0);
  reply += question;
  for (const std::string& data : records) {
    // 0xC00C is a compression pointer to offset 12, where the echoed question name starts.
    Put16(reply, 0xC00C);  // the name of the question
    Put16(reply, type);
    Put16(reply, 1);
    // A 32-bit TTL of 60 seconds, written as its high and low halves.
    Put16(reply, 0);
    Put16(reply, 60);
    Put16(reply, static_cast<unsigned>(data.size()));
    reply += data;
  }
  return reply;
}

}  // namespace Kestrilon::Testing
