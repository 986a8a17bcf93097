#pragma once
// A DNS responder on a loopback UDP port, answering A and PTR queries from tables the test fills.
// Point the program at it with $KESTRILON_DNS_SERVER (see Environment()).
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Kestrilon::Testing {

class DnsTestServer {
 public:
  DnsTestServer();  // throws std::runtime_error when it cannot listen
  ~DnsTestServer();
  DnsTestServer(const DnsTestServer&) = delete;
  DnsTestServer& operator=(const DnsTestServer&) = delete;

  // Names compare without regard to case; a name without records answers NXDOMAIN.
  void AddA(const std::string& name, const std::string& dottedAddress);
  void AddPtr(const std::string& dottedAddress, const std::string& name);
  // "127.0.0.1:PORT", the value for $KESTRILON_DNS_SERVER.
  std::string Address() const;
  int QueriesAnswered() const { return answered_; }

 private:
  void Serve();
  std::string Answer(const std::string& query);

  int socket_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> a_;
  std::map<std::string, std::string> ptr_;
  std::thread thread_;
};

}  // namespace Kestrilon::Testing
