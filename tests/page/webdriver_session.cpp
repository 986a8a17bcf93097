/*
 * Starts the helper processes of page tests and drives a page through WebKitWebDriver over HTTP.
 * ChildProcess owns one forked process group and stops it when destroyed or replaced by a move.
 * VirtualDisplay starts an Xvfb server, reads its display number back through a pipe and points
 * DISPLAY at it until it is destroyed. WebDriverSession starts the driver on a free loopback port,
 * waits for it to answer and opens a session for the given browser binary; every query, click or
 * key press goes through Request. The element helpers first turn a CSS selector into an element
 * reference and then call that element's endpoint.
 */
#include "page/webdriver_session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace Kestrilon::Testing {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Key under which an element lookup's answer object carries the element reference that ElementRef
// returns.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Returns the child's pid, or -1 if fork fails. In the child, stdout and stderr are appended to
// outputFile and stdin reads /dev/null. If exec fails, the child exits with 127.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outputFile, int keepFd = -1) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Its own process group, so that ending it also ends what it started.
    ::setpgid(0, 0);
    int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    // Descriptors 3 to 1023 are closed so the child inherits no pipe ends or sockets; keepFd is
    // spared because it is the one the child must write to, as Xvfb does with -displayfd.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd) ::close(fd);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// With KESTRILON_BINARY_DIR set to "/b", LogFile("xvfb.log") is "/b/Testing/xvfb.log"; without it
// the file goes under "/tmp/Testing".
std::string LogFile(const std::string& name) {
  const char* dir = std::getenv("KESTRILON_BINARY_DIR");
  return std::string(dir ? dir : "/tmp") + "/Testing/" + name;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile, int keepFd)
    : pid_(Spawn(argv, outputFile, keepFd)) {}

ChildProcess::~ChildProcess() { Stop(); }

// The source is left with pid -1, so only one object ever stops the process.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

// Non-blocking reap: once waitpid reports the exit, pid_ is cleared, and later calls and Stop do
// nothing.
bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// The negative pid signals the whole process group. The loop polls up to 50 times at 20 ms, about
// one second, then sends SIGKILL and waits blocking, so the child is always reaped.
void ChildProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

VirtualDisplay::VirtualDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The server reports its display number on the pipe's write end, which it keeps open.
  server_ = ChildProcess({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1200x24",
                          "-nolisten", "tcp"},
                         LogFile("xvfb.log"), fds[1]);
  ::close(fds[1]);
  // The parent closed its own write end first, so if Xvfb exits without reporting, read sees end
  // of file instead of blocking forever.
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  // A report of "99\n" gives the name ":99".
  if (number.empty()) throw std::runtime_error("Xvfb did not report a display");
  name_ = ":" + number;
  // The old DISPLAY is kept for the destructor to restore. Removing WAYLAND_DISPLAY leaves
  // processes started afterwards only the virtual X display.
  if (const char* previous = std::getenv("DISPLAY")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  ::setenv("DISPLAY", name_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
}

VirtualDisplay::~VirtualDisplay() {
  server_.Stop();
  if (hadPrevious_) ::setenv("DISPLAY", previous_.c_str(), 1);
  else ::unsetenv("DISPLAY");
}

// /status is polled up to 200 times with 25 ms pauses, about five seconds. On timeout, or when no
// sessionId comes back, startError_ is set and sessionId_ stays empty.
WebDriverSession::WebDriverSession(const std::string& binary, const std::vector<std::string>& args) {
  port_ = FreeLoopbackPort();
  driver_ = ChildProcess({"WebKitWebDriver", "--port=" + std::to_string(port_)}, LogFile("webdriver.log"));
  httplib::Client status("127.0.0.1", port_);
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    if (auto response = status.Get("/status")) up = response->status == 200;
    if (!up) std::this_thread::sleep_for(25ms);
  }
  if (!up) {
    startError_ = "WebKitWebDriver did not answer";
    return;
  }
  // The browser's arguments always begin with --automation, followed by args in order.
  json browserArgs = json::array({"--automation"});
  for (const std::string& a : args) browserArgs.push_back(a);
  json capabilities = {{"capabilities",
                        {{"alwaysMatch",
                          {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", browserArgs}}}}}}}};
  json answer = Request("POST", "/session", capabilities);
  if (answer.contains("value") && answer["value"].contains("sessionId")) {
    sessionId_ = answer["value"]["sessionId"].get<std::string>();
  } else {
    startError_ = "no session: " + answer.dump();
  }
}

// The session is deleted only if one was opened; the driver is stopped after that.
WebDriverSession::~WebDriverSession() {
  if (!sessionId_.empty()) Request("DELETE", "/session/" + sessionId_, nullptr);
  driver_.Stop();
}

// Any method other than GET or DELETE is sent as POST, with a null body sent as "{}". A missing
// answer or a body that is not JSON becomes {"value":{"error":…}}, so callers can always index
// ["value"].
json WebDriverSession::Request(const std::string& method, const std::string& path, const json& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(60, 0);
  client.set_write_timeout(10, 0);
  httplib::Result result = method == "GET"      ? client.Get(path)
                           : method == "DELETE" ? client.Delete(path)
                                                : client.Post(path, body.is_null() ? "{}" : body.dump(), "application/json");
  if (!result) return json{{"value", {{"error", "no answer from WebKitWebDriver"}}}};
  json parsed = json::parse(result->body, nullptr, false);
  if (parsed.is_discarded()) return json{{"value", {{"error", result->body}}}};
  return parsed;
}

// Runs the script synchronously in the page and returns its value, or null when the answer has
// none.
json WebDriverSession::Execute(const std::string& script, const json& arguments) {
  json answer = Request("POST", "/session/" + sessionId_ + "/execute/sync",
                        json{{"script", script}, {"args", arguments}});
  return answer.contains("value") ? answer["value"] : json();
}

// Returns an empty string when nothing matches or the driver answers with an error object.
std::string WebDriverSession::ElementRef(const std::string& selector) {
  json answer = Request("POST", "/session/" + sessionId_ + "/element",
                        json{{"using", "css selector"}, {"value", selector}});
  if (answer.contains("value") && answer["value"].is_object() && answer["value"].contains(kElementKey)) {
    return answer["value"][kElementKey].get<std::string>();
  }
  return {};
}

bool WebDriverSession::Exists(const std::string& id) { return !ElementRef("#" + id).empty(); }

// Strings are returned as they are and null becomes empty; any other JSON is dumped, so 3 gives
// "3" and true gives "true".
static std::string AsText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

// A missing element gives "<no element ID>" rather than an empty string, so a comparison with
// expected text fails visibly.
std::string WebDriverSession::Text(const std::string& id) {
  std::string ref = ElementRef("#" + id);
  if (ref.empty()) return "<no element " + id + ">";
  return AsText(Request("GET", "/session/" + sessionId_ + "/element/" + ref + "/text", nullptr)["value"]);
}

std::string WebDriverSession::Attribute(const std::string& id, const std::string& name) {
  std::string ref = ElementRef("#" + id);
  if (ref.empty()) return "<no element " + id + ">";
  return AsText(Request("GET", "/session/" + sessionId_ + "/element/" + ref + "/attribute/" + name, nullptr)["value"]);
}

std::string WebDriverSession::Css(const std::string& id, const std::string& property) {
  std::string ref = ElementRef("#" + id);
  if (ref.empty()) return "<no element " + id + ">";
  return AsText(Request("GET", "/session/" + sessionId_ + "/element/" + ref + "/css/" + property, nullptr)["value"]);
}

// The spaces padded around both sides make the match whole-word: "btn primary" has class "primary"
// but not "prim".
bool WebDriverSession::HasClass(const std::string& id, const std::string& className) {
  std::string classes = " " + Attribute(id, "class") + " ";
  return classes.find(" " + className + " ") != std::string::npos;
}

// Returns false for a missing element or for an answer that is not a boolean.
bool WebDriverSession::Displayed(const std::string& id) {
  std::string ref = ElementRef("#" + id);
  if (ref.empty()) return false;
  json value = Request("GET", "/session/" + sessionId_ + "/element/" + ref + "/displayed", nullptr)["value"];
  return value.is_boolean() && value.get<bool>();
}

void WebDriverSession::Click(const std::string& id) { ClickSelector("#" + id); }

// When no element matches, no request is sent.
void WebDriverSession::ClickSelector(const std::string& selector) {
  std::string ref = ElementRef(selector);
  if (ref.empty()) return;
  Request("POST", "/session/" + sessionId_ + "/element/" + ref + "/click", json::object());
}

// One key input source named "keyboard" presses and releases the same key within a single actions
// request.
void WebDriverSession::PressKey(const std::string& key) {
  const json keyboard = {{"type", "key"},
                         {"id", "keyboard"},
                         {"actions", json::array({{{"type", "keyDown"}, {"value", key}}, {{"type", "keyUp"}, {"value", key}}})}};
  Request("POST", "/session/" + sessionId_ + "/actions", json{{"actions", json::array({keyboard})}});
}

// Returns empty when nothing is focused or the focused element has no id.
std::string WebDriverSession::FocusedId() {
  return AsText(Execute("var e = document.activeElement; return e && e.id ? e.id : '';"));
}

// The condition is checked before the deadline, so it runs at least once even with a zero timeout.
// Polling is every 50 ms.
bool WebDriverSession::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// A missing element yields the placeholder text, which never equals text, so the wait continues
// until the timeout.
bool WebDriverSession::WaitForText(const std::string& id, const std::string& text, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Text(id) == text; }, timeout);
}

}  // namespace Kestrilon::Testing
