// The window host under Xvfb, driven through WebDriver: the page's bridge, the asynchronous calls, the
// host's calls into the page, navigation, keys and the elements the host handles itself.
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"
#include "ui/window.h"
#include "ui/window/desktop.h"

namespace Kestrilon::Testing {
namespace {

using nlohmann::json;

std::string TestHost() { return std::string(std::getenv("KESTRILON_BINARY_DIR")) + "/tests/window_testhost"; }

// One desktop and one driver for the whole binary; each test group starts its own program.
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempDir>("kestrilon-window");
    const auto runtime = home_->Path() / "runtime";
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    setenv("HOME", home_->Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("KESTRILON_MACHINE", (home_->Path() / "machine").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(xvfb_.Start()) << "Xvfb did not start";
    ASSERT_TRUE(driver_.Start()) << "WebKitWebDriver did not start";
  }
  void TearDown() override {
    driver_.Stop();
    xvfb_.Stop();
    home_.reset();
  }
  static WebDriver& Driver() { return driver_; }

 private:
  static inline WebDriver driver_;
  Xvfb xvfb_;
  std::unique_ptr<TempDir> home_;
};

const auto* const g_desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

// A test group with the test host running its test page.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    std::string id = Desktop::Driver().NewSession(TestHost(), {"--automation"}, &error);
    ASSERT_FALSE(id.empty()) << error;
    session_ = std::make_unique<WebDriverSession>(Desktop::Driver(), id);
    ASSERT_TRUE(WaitFor([] { return session_->Execute("return window.pageLoaded === true") == true; },
                        std::chrono::seconds(10)));
  }
  static void TearDownTestSuite() { session_.reset(); }
  WebDriverSession& Page() { return *session_; }
  json Log() { return Page().Execute("return window.external.callc('log')"); }

  static inline std::unique_ptr<WebDriverSession> session_;
};

TEST_F(WindowTest, CallcAnswersSynchronouslyWithTheValuesConverted) {
  // The answer is there in the statement that asked for it; the command ran on a thread of its own, so
  // the user-interface thread went on serving the window meanwhile.
  EXPECT_EQ(Page().Execute("return window.external.callc('echo', 'héllo 汉字')"), "héllo 汉字");
  EXPECT_NE(Page().Execute("return window.external.callc('thread')"), "ui");
  // Kinds as the command sees them: VT_I4 3, VT_BSTR 8, VT_BOOL 11, VT_R8 5; missing ones VT_EMPTY 0.
  EXPECT_EQ(Page().Execute("return window.external.callc('kinds', 7, 'a', true, 1.5)"), "3,8,11,5,");
  EXPECT_EQ(Page().Execute("return window.external.callc('kinds', null)"), "1,0,0,0,");
  EXPECT_EQ(Page().Execute("var r = window.external.callc('echo', 12); return [r, typeof r]"), json::parse(R"([12,"number"])"));
  EXPECT_EQ(Page().Execute("return window.external.callc('echo', false)"), false);
  EXPECT_EQ(Page().Execute("return typeof window.external.callc('no such command')"), "undefined");
  EXPECT_EQ(Page().Execute("return window.external.getCom('{00000000-0000-0000-0000-000000000000}')"), nullptr);
}

TEST_F(WindowTest, AsyncallcRunsCommandsAndCallbacksInOrderWithoutOverlap) {
  json result = Page().ExecuteAsync(R"(
    const calls = [];
    const start = window.external.callc('log');
    ['a', 'b', 'c'].forEach(function (label, i) {
      window.external.asyncallc(function (r) {
        calls.push(r);
        if (calls.length === 4) done([calls, window.external.callc('log')]);
      }, 'step', label, [150, 60, 10][i]);
    });
    calls.push('returned');  // asyncallc returns before any command ran)");
  ASSERT_TRUE(result.is_array()) << result.dump();
  EXPECT_EQ(result[0], json::parse(R"(["returned","a","b","c"])"));
  const std::string log = result[1];
  EXPECT_NE(log.find("start:a|end:a|start:b|end:b|start:c|end:c"), std::string::npos) << log;
}

TEST_F(WindowTest, WorkerPageCallsCompleteBeforeTheCommandGoesOn) {
  // 1,000 calls from the worker; after each, the command reads the page's state it changed.
  json result = Page().ExecuteAsync(R"(
    window.count = 0;
    window.external.asyncallc(function (mismatches) { done([mismatches, window.count]); }, 'pagecalls', 1000);)");
  EXPECT_EQ(result, json::parse("[0,1000]"));
}

TEST_F(WindowTest, CallbackRunsWithItselfAsThisAndOneArgument) {
  json result = Page().ExecuteAsync(R"(
    function callback(r) { done([this === callback, arguments.length, r]); }
    window.external.asyncallc(callback, 'echo', 'value');)");
  EXPECT_EQ(result, json::parse(R"([true,1,"value"])"));
}

TEST_F(WindowTest, AsyncallcWithoutAFunctionStillRunsTheCommand) {
  json result = Page().ExecuteAsync(R"(
    window.external.asyncallc(42, 'record', 'no callback');
    window.external.asyncallc({}, 'record', 'object without call');
    window.external.asyncallc(function () { done(window.external.callc('log')); }, 'echo');)");
  ASSERT_TRUE(result.is_string());
  EXPECT_NE(result.get<std::string>().find("no callback|object without call"), std::string::npos) << result;
}

TEST_F(WindowTest, AsyncalldRunsOnAThreadOfItsOwn) {
  // A long queued command is still running when the asyncalld command, on another thread, is done.
  json result = Page().ExecuteAsync(R"(
    const seen = {};
    window.external.asyncallc(function (t) { seen.worker = t; }, 'thread');
    window.external.asyncallc(function () {
      seen.log = window.external.callc('log');
      done(seen);
    }, 'step', 'slow', 1500);
    // Its own thread waits until the worker has started the slow command, then ends while it still runs.
    window.external.asyncalld(function (t) { seen.own = t; window.external.callc('record', 'own thread done'); },
                              'await', 'start:slow', 5000);)");
  ASSERT_TRUE(result.is_object()) << result.dump();
  EXPECT_NE(result["own"], "ui");
  EXPECT_NE(result["worker"], "ui");
  EXPECT_NE(result["own"], result["worker"]);
  const std::string log = result["log"];
  EXPECT_LT(log.find("start:slow"), log.find("own thread done")) << log;
  EXPECT_LT(log.find("own thread done"), log.find("end:slow")) << log;
}

TEST_F(WindowTest, HostCallsIntoThePageTakeTheirArgumentsInReverse) {
  // From the worker: the list (3, 2, 1) reaches the page as 1, 2, 3; a missing function fails.
  json result = Page().ExecuteAsync("window.external.asyncallc(function (r) { done(r); }, 'order');");
  EXPECT_EQ(result, "1,2,3;0;-2147352570");  // DISP_E_UNKNOWNNAME
}

TEST_F(WindowTest, CallsIntoAPageBlockedInCallcAreQueuedOrFail) {
  // Inside callc the page cannot run: a call without an answer runs right after the callc returns,
  // one that needs the page's answer fails (RPC_E_CANTCALLOUT_ININPUTSYNCCALL) instead of hanging.
  json result = Page().ExecuteAsync(R"(
    window.marked = undefined;
    const statuses = window.external.callc('blocked');
    const right_after = String(window.marked);
    setTimeout(function () { done([statuses, right_after, window.marked]); }, 50);)");
  EXPECT_EQ(result, json::parse(R"(["0,-2147417843","undefined","queued"])"));
}

TEST_F(WindowTest, ALongCallcWaitingOnTheEventPumpEndsAndPageCallsMeanwhileDoNotDeadlock) {
  // The page blocks in a 3 s callc that waits through the host's event pump, as delay_ms does, while
  // nothing else happens in the window; meanwhile the worker calls into the page.
  Page().Execute(R"(
    window.marked = undefined;
    window.longDone = false;
    setTimeout(function () {
      window.external.asyncallc(function (r) { window.workerSaw = r; }, 'blocked');
      window.external.callc('long', 3000);
      window.longDone = true;
    }, 0);
    return 0;)");
  ASSERT_TRUE(WaitFor([&] { return Page().Execute("return window.longDone && window.workerSaw !== undefined") == true; },
                      std::chrono::seconds(10)));
  const std::string log = Log();
  EXPECT_LT(log.find("start:long"), log.find("end:long")) << log;
  // The worker's page calls went through (its first one waited until the page was free), and the page
  // calls queued behind the callc ran in order after it.
  json seen = Page().Execute("return [window.workerSaw, window.marked]");
  EXPECT_EQ(seen[0].get<std::string>().substr(0, 2), "0,") << seen.dump();
  EXPECT_EQ(seen[1], "after long") << seen.dump();
}

TEST_F(WindowTest, ACallbackQueuedBehindACallcRunsAlthoughTheHostHasLetGoOfIt) {
  // The worker answers while the page waits in callc: the callback waits in the queue, and the host
  // lets go of its reference meanwhile. That release must not reach the page before the callback runs.
  json result = Page().ExecuteAsync(R"(
    window.external.asyncallc(function (r) { done(['called', r]); }, 'echo', 'queued answer');
    window.external.callc('step', 'hold', 300);
    setTimeout(function () { done(['not called']); }, 3000);)");
  EXPECT_EQ(result, json::parse(R"(["called", "queued answer"])"));
}

TEST_F(WindowTest, ALongCallcLeavesTheMainLoopServingTheWindow) {
  // A command that blocks without serving anything: the main loop still turns while the page waits
  // (its timer ticks between the command's start and end), and the page then gets its answer.
  EXPECT_EQ(Page().Execute("return window.external.callc('sleep', 1000) === undefined"), true);
  const std::string log = Log();
  const auto start = log.find("start:sleep"), end = log.find("end:sleep");
  ASSERT_NE(end, std::string::npos) << log;
  const std::string during = log.substr(start, end - start);
  size_t ticks = 0;
  for (size_t at = during.find("tick"); at != std::string::npos; at = during.find("tick", at + 1)) ++ticks;
  EXPECT_GE(ticks, 5u) << log;
}

TEST_F(WindowTest, WindowIsSizedToTheBodyAndFollowsIt) {
  json rect = Page().Get("window/rect");
  EXPECT_EQ(rect["width"], 420);
  EXPECT_EQ(rect["height"], 300);
  // Centred on the 1280 × 1024 screen (no window manager: the work area is the screen).
  EXPECT_EQ(rect["x"], (1280 - 420) / 2);
  EXPECT_EQ(rect["y"], (1024 - 300) / 2);
  Page().Execute("document.body.style.height = '340px'; return 0");
  EXPECT_TRUE(WaitFor([&] { return Page().Get("window/rect")["height"] == 340; }, std::chrono::seconds(5)))
      << Page().Get("window/rect").dump();
  Page().Execute("document.body.style.height = '300px'; return 0");
  EXPECT_TRUE(WaitFor([&] { return Page().Get("window/rect")["height"] == 300; }, std::chrono::seconds(5)));
}

TEST_F(WindowTest, FragmentLinksAndTheSamePageDoNotNavigate) {
  Page().Execute("window.stamp = 'kept'; return 0");
  Page().Click("#fragment");
  Page().Click("#self");  // RES://KESTRILON/200: the page itself in other letter case
  Page().Execute("location.reload(); return 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Page().Execute("return [location.href, window.stamp]"), json::parse(R"(["res://kestrilon/200","kept"])"));
}

TEST_F(WindowTest, NewWindowsOpenNothingAndGoToTheBrowserLauncher) {
  Page().Execute("window.open('http://bank.example/from-script'); return 0");
  Page().Click("#blank");
  EXPECT_TRUE(WaitFor(
      [&] {
        std::string log = Log();
        return log.find("opened:http://bank.example/from-script") != std::string::npos &&
               log.find("opened:http://bank.example/blank") != std::string::npos;
      },
      std::chrono::seconds(5)))
      << Log();
  EXPECT_EQ(Page().Get("window/handles").size(), 1u);
  EXPECT_EQ(Page().Execute("return location.href"), "res://kestrilon/200");
}

TEST_F(WindowTest, BrowserKeysDoNothingInThePage) {
  Page().Execute("const f = document.getElementById('field'); f.focus(); f.setSelectionRange(3, 3); window.keys = []; return 0");
  auto press = [](const std::string& key) {
    return json::array({json{{"type", "keyDown"}, {"value", key}}, json{{"type", "keyUp"}, {"value", key}}});
  };
  json keys = json::array();
  auto add = [&](json list) { for (auto& k : list) keys.push_back(k); };
  const std::string alt = "\xEE\x80\x8A", control = "\xEE\x80\x89", left = "\xEE\x80\x92";
  add(press("\xEE\x80\xB5"));  // F5
  add(press("\xEE\x80\x8C"));  // Escape
  add(press("\xEE\x80\xB1"));  // F1
  keys.push_back({{"type", "keyDown"}, {"value", alt}});
  add(press(left));
  keys.push_back({{"type", "keyUp"}, {"value", alt}});
  for (const char* letter : {"p", "n", "s"}) {
    keys.push_back({{"type", "keyDown"}, {"value", control}});
    add(press(letter));
    keys.push_back({{"type", "keyUp"}, {"value", control}});
  }
  add(press(left));  // Left alone moves the text cursor
  Page().Actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}}));
  json seen = Page().Execute("return [window.keys, document.getElementById('field').selectionStart]");
  EXPECT_EQ(seen, json::parse(R"([["Alt","Control","Control","Control","ArrowLeft"],2])")) << seen.dump();
}

TEST_F(WindowTest, TitleBarElementsReportTheirClicks) {
  Page().Click("#ui_close");  // does nothing to the window
  Page().Click("#ui_minimize");
  Page().Execute("document.getElementById('ui_restore') || document.body.insertAdjacentHTML('beforeend', "
                 "'<span id=\"ui_restore\">r</span>'); return 0");
  Page().Click("#ui_restore");
  Page().Click("#title_text");  // no click row: no notification
  EXPECT_TRUE(WaitFor([&] { return std::string(Log()).find("notify:ui_restore") != std::string::npos; },
                      std::chrono::seconds(5)));
  const std::string log = Log();
  EXPECT_NE(log.find("notify:ui_close|notify:ui_minimize|notify:ui_restore"), std::string::npos) << log;
  EXPECT_EQ(Page().Get("window/handles").size(), 1u);
}

TEST_F(WindowTest, AssistantNotifyFromAnotherProcessReachesTheMessageCallback) {
  EXPECT_EQ(UI::SendAssistantNotify(7, -3), 1);  // this test process is the other process
  EXPECT_TRUE(WaitFor([&] { return std::string(Log()).find("message:32769:7:-3") != std::string::npos; },
                      std::chrono::seconds(5)))
      << Log();
}

// An outside page, as a frame inside the program's page or as a page of its own, tries every way into
// the bridge: the script message handler, callc's request (to change and to read), the page's relay
// event, the parent's objects. It reports what it got to the server that served it.
const char* const kOutsidePage = R"(<html><body>outside<script>
  const seen = {};
  const message = JSON.stringify({ op: 'async', queued: true, callback: null, args: ['record', 'outside message'] });
  try { window.webkit.messageHandlers.kestrilon.postMessage(message); seen.message = 'posted'; }
  catch (e) { seen.message = 'no handler'; }
  function callc(args) {
    try {
      const r = new XMLHttpRequest();
      r.open('POST', 'res://kestrilon/__kestrilon/callc', false);
      r.send(JSON.stringify(args));
      return r.status === 200 ? 'answered ' + r.responseText : 'refused';
    } catch (e) { return 'refused'; }
  }
  seen.write = callc(['record', 'outside callc']);
  seen.read = callc(['log']);
  try { parent.document.dispatchEvent(new CustomEvent('kestrilon-bridge', { detail: message })); seen.relay = 'dispatched'; }
  catch (e) { seen.relay = 'blocked'; }
  try { seen.parent = typeof parent.external.callc; } catch (e) { seen.parent = 'blocked'; }
  seen.external = typeof (window.external && window.external.callc);
  seen.host = typeof window.__kestrilonHost;
  fetch('res://kestrilon/__kestrilon/callc', { method: 'POST', body: JSON.stringify(['log']) })
    .then(function (r) { return r.text(); }).then(function (t) { return 'read ' + t; }, function () { return 'refused'; })
    .then(function (f) {
      seen.fetch = f;
      const r = new XMLHttpRequest();
      r.open('POST', '/report');
      r.send(JSON.stringify(seen));
    });
</script></body></html>)";

// A loopback server with the outside page at / and a plain page at /away; it keeps what /report got.
class OutsideServer {
 public:
  OutsideServer() {
    server_.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kOutsidePage, "text/html");
    });
    server_.Get("/away", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html><body>away</body></html>", "text/html");
    });
    server_.Post("/report", [this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      report_ = request.body;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OutsideServer() {
    server_.stop();
    serving_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  json Report() {
    std::lock_guard lock(mutex_);
    return report_.empty() ? json() : json::parse(report_, nullptr, false);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread serving_;
  std::mutex mutex_;
  std::string report_;
};

// A loopback port nothing listens on (bound once to find a free one, then closed).
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// What the outside page must have got, in a frame or on its own: nothing.
const json kNothingReached = json::parse(R"({"message": "no handler", "write": "refused", "read": "refused",
  "external": "undefined", "host": "undefined", "fetch": "refused"})");

TEST_F(WindowTest, AFrameOfAnotherOriginRunsNothingAndReadsNothing) {
  OutsideServer outside;
  Page().Execute("const f = document.createElement('iframe'); f.id = 'outside_frame'; f.src = arguments[0];"
                 "document.body.appendChild(f); return 0", json::array({outside.Url("/")}));
  ASSERT_TRUE(WaitFor([&] { return !outside.Report().is_null(); }, std::chrono::seconds(10)));
  json report = outside.Report();
  for (const auto& [key, value] : kNothingReached.items()) EXPECT_EQ(report[key], value) << key << ": " << report.dump();
  EXPECT_EQ(report["relay"], "blocked");   // the program's document is out of its reach
  EXPECT_EQ(report["parent"], "blocked");
  // The program's own page keeps its bridge, and no command of the frame has run.
  EXPECT_EQ(Page().Execute("document.getElementById('outside_frame').remove(); return window.external.callc('echo', 'own')"),
            "own");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a message that got through would have run by now
  const std::string log = Log();
  EXPECT_EQ(log.find("outside"), std::string::npos) << log;
}

TEST_F(WindowTest, TopLevelNavigationToAnOutsideAddressGoesToTheBrowserLauncher) {
  OutsideServer outside;
  Page().Execute("window.stamp = 'kept'; return 0");
  // A page that answers (turned away at its response), an address nothing answers at (when its load
  // fails) and a link the user clicks.
  Page().Execute("location.href = arguments[0]; return 0", json::array({outside.Url("/away")}));
  ASSERT_TRUE(WaitFor([&] { return std::string(Log()).find("opened:" + outside.Url("/away")) != std::string::npos; },
                      std::chrono::seconds(10)))
      << Log();
  auto opened = [&](const std::string& url) {
    return WaitFor([&] { return std::string(Log()).find("opened:" + url) != std::string::npos; },
                   std::chrono::seconds(10));
  };
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  Page().Execute("location.assign(arguments[0]); return 0", json::array({closed + "/script"}));
  EXPECT_TRUE(opened(closed + "/script")) << Log();
  Page().Execute("document.getElementById('outside').href = arguments[0]; return 0", json::array({closed + "/link"}));
  Page().Click("#outside");
  EXPECT_TRUE(opened(closed + "/link")) << Log();
  EXPECT_EQ(Page().Execute("return [location.href, window.stamp, document.getElementById('outside').textContent]"),
            json::parse(R"(["res://kestrilon/200","kept","outside"])"));
  EXPECT_EQ(Page().Get("window/handles").size(), 1u);
}

// An about: document has no response to be turned away at: the navigation itself is refused, the
// program's page and its bridge stay, and nothing goes to the browser.
TEST_F(WindowTest, AboutAddressesAreNeverShownInTheWindow) {
  Page().Execute("window.stamp = 'kept'; return 0");
  for (const char* address : {"about:blank", "about:srcdoc", "About:Blank#top"}) {
    Page().Execute("location.replace(arguments[0]); return 0", json::array({address}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a navigation let through has committed by now
    EXPECT_EQ(Page().Execute("return [location.href, window.stamp, typeof window.external.callc]"),
              json::parse(R"(["res://kestrilon/200","kept","function"])"))
        << address;
  }
  EXPECT_EQ(std::string(Log()).find("opened:about"), std::string::npos) << Log();
}

// A dialog made to show an outside page shows it, without any bridge.
TEST(WindowOutsidePage, PageFromElsewhereGetsNoBridge) {
  OutsideServer outside;
  std::string error;
  std::string id = Desktop::Driver().NewSession(TestHost(), {"--automation", "--url", outside.Url("/")}, &error);
  ASSERT_FALSE(id.empty()) << error;
  WebDriverSession page(Desktop::Driver(), id);
  ASSERT_TRUE(WaitFor([&] { return !outside.Report().is_null(); }, std::chrono::seconds(10)));
  json report = outside.Report();
  for (const auto& [key, value] : kNothingReached.items()) EXPECT_EQ(report[key], value) << key << ": " << report.dump();
  EXPECT_EQ(page.Execute("return location.href"), outside.Url("/"));
}

// The quit element ends the message loop: the program ends.
TEST(WindowQuit, QuitElementEndsTheProgram) {
  std::string error;
  std::string id = Desktop::Driver().NewSession(TestHost(), {"--automation"}, &error);
  ASSERT_FALSE(id.empty()) << error;
  WebDriverSession page(Desktop::Driver(), id);
  ASSERT_TRUE(WaitFor([&] { return page.Execute("return window.pageLoaded === true") == true; }, std::chrono::seconds(10)));
  auto before = ProcessesOf(TestHost());
  ASSERT_EQ(before.size(), 1u);
  page.Click("#ui_quit");
  EXPECT_TRUE(WaitFor([&] { return ProcessesOf(TestHost()).empty(); }, std::chrono::seconds(10)));
  KillProcesses(ProcessesOf(TestHost()));
}

}  // namespace
}  // namespace Kestrilon::Testing
