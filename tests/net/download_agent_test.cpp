// The download agent against real servers on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "net/http.h"
#include "platform/fs/fs.h"
#include "net_fixture.h"
#include "support/http_test_server.h"
#include "support/systems.h"
#include "support/test_socket.h"

namespace Kestrilon::Network {
namespace {

using Testing::GeneratedBody;
using Testing::HttpTestServer;
using Testing::TestHttpRequest;
using Testing::TestHttpResponse;

// Test URLs are built as UTF-8 and the agent takes UTF-16.
std::u16string Wide(const std::string& text) { return Platform::ToUtf16(text); }

#ifdef _WIN32
// Writing to the null device lets a 30 MB body be downloaded without taking disk space.
const std::u16string kNullDevice = u"NUL";
#else
const std::u16string kNullDevice = u"/dev/null";
#endif

// Both servers get the same routes so a test can move between two ports of one host; files_ is a
// temporary directory for downloaded files.
class DownloadAgentTest : public NetworkImageTest {
 protected:
  void SetUp() override {
    NetworkImageTest::SetUp();
    for (HttpTestServer* server : {&server_, &other_}) {
      server->Route("/cfg.xml", [](const TestHttpRequest&, TestHttpResponse& response) { response.body = "<cfg/>"; });
      server->Route("/dir/a.bin", [](const TestHttpRequest&, TestHttpResponse& response) { response.body = "A"; });
      // A relative address is joined to the base path by plain concatenation: "b.bin" after
      // "/dir/a.bin" asks for this path.
      server->Route("/dir/a.binb.bin", [](const TestHttpRequest&, TestHttpResponse& response) { response.body = "AB"; });
      server->Route("/missing", [](const TestHttpRequest&, TestHttpResponse& response) {
        response.status = 404;
        response.body = "gone";
      });
      // Announces 20 bytes but sends 10, so the body ends early.
      server->Route("/short", [](const TestHttpRequest&, TestHttpResponse& response) {
        response.body = "0123456789";
        response.announcedLength = 20;
      });
      // No Content-Length, so the size is known only when the body ends.
      server->Route("/unsized", [](const TestHttpRequest&, TestHttpResponse& response) {
        response.body = GeneratedBody(5000);
        response.sendContentLength = false;
        response.chunkSize = 1000;
      });
      server->Route("/big", [](const TestHttpRequest&, TestHttpResponse& response) {
        response.generatedLength = 30'000'000;  // past 21,474,836 bytes, where done * 100 leaves 32 bits
      });
      // A fatal failure here ends SetUp, and gtest then skips the test body.
      ASSERT_TRUE(server->Start());
    }
  }

  HttpTestServer server_;
  HttpTestServer other_;
  Testing::TempDir files_{"kestrilon-downloads"};
};

// Query and fragment are cut from the request target, the User-Agent is fixed, and no Accept
// header is sent.
TEST_F(DownloadAgentTest, FetchSendsPathWithoutQueryAsPlainGet) {
  CWinHttpAgent agent;
  std::string body;
  int32_t status = 0;
  EXPECT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml?v=2#frag")), body, &status), Platform::S_OK);
  EXPECT_EQ(body, "<cfg/>");
  EXPECT_EQ(status, 200);
  std::vector<TestHttpRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/cfg.xml");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/5.0");
  EXPECT_FALSE(requests[0].HasHeader("Accept"));
}

TEST_F(DownloadAgentTest, AddressWithSpacesIsEscapedNotDropped) {
  // The route is registered under the escaped path the agent must send.
  server_.Route("/my%20dir/a%20file.xml", [](const TestHttpRequest&, TestHttpResponse& response) { response.body = "x"; });
  CWinHttpAgent agent;
  std::string body;
  // Spaces become %20 while the existing %20 is kept, not escaped twice; the query is dropped
  // along with its space.
  EXPECT_EQ(agent.FetchToMemory(Wide(server_.Url("/my dir/a%20file.xml?v=1 2")), body), Platform::S_OK);
  EXPECT_EQ(body, "x");
  std::vector<TestHttpRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/my%20dir/a%20file.xml");
}

// An HTTP error is not a call failure: the status comes back through the out parameter and the
// error page ("gone") is not returned as the body.
TEST_F(DownloadAgentTest, ErrorStatusIsSuccessWithEmptyBody) {
  CWinHttpAgent agent;
  std::string body;
  int32_t status = 0;
  EXPECT_EQ(agent.FetchToMemory(Wide(server_.Url("/missing")), body, &status), Platform::S_OK);
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(body.empty());
}

TEST_F(DownloadAgentTest, KeepsOneConnectionPerHostAndPort) {
  CWinHttpAgent agent;
  std::string body;
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK);
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/missing")), body), Platform::S_OK);
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK);
  // The 404 does not close the connection: all three requests share the first one.
  EXPECT_EQ(server_.ConnectionCount(), 1);
  std::vector<TestHttpRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].connection, 1);

  // Another port of the same host: a new connection, and the base path starts again from there.
  ASSERT_EQ(agent.FetchToMemory(Wide(other_.Url("/dir/a.bin")), body), Platform::S_OK);
  EXPECT_EQ(other_.ConnectionCount(), 1);
  ASSERT_EQ(agent.FetchToMemory(u"b.bin", body), Platform::S_OK);  // below the base path "/dir/a.bin"
  EXPECT_EQ(body, "AB");
  EXPECT_EQ(other_.ConnectionCount(), 1);
  EXPECT_EQ(other_.Requests().back().target, "/dir/a.binb.bin");
}

// Only one connection is kept at a time, so switching servers closes the previous one.
TEST_F(DownloadAgentTest, ReturningToAServerConnectsAgain) {
  KESTRILON_SKIP_ON_WINDOWS("WinHTTP keeps an idle connection in its session's pool after its handle closes");
  CWinHttpAgent agent;
  std::string body;
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK);
  ASSERT_EQ(agent.FetchToMemory(Wide(other_.Url("/dir/a.bin")), body), Platform::S_OK);
  // Back to the first server: its old connection was closed, so a second one opens.
  ASSERT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK);
  EXPECT_EQ(server_.ConnectionCount(), 2);
}

TEST_F(DownloadAgentTest, RelativeUrlWithoutConnectionFails) {
  CWinHttpAgent agent;
  std::string body;
  // A relative path needs the base of an earlier absolute request; with none, fetching fails and
  // ResolveRequestPath returns the path unchanged.
  EXPECT_LT(agent.FetchToMemory(u"cfg.xml", body), 0);
  EXPECT_EQ(agent.ResolveRequestPath(u"cfg.xml"), u"cfg.xml");
}

TEST_F(DownloadAgentTest, RefusedDownloadMakesNoFile) {
  CWinHttpAgent agent;
  std::vector<DownloadProgress> notes;
  DownloadJob job{Wide(server_.Url("/missing")), Platform::ToUtf16((files_ / "setup.exe").string()),
                  [&](const DownloadProgress& p) { notes.push_back(p); }, 77};
  // A refused status still returns S_OK, but no file is written and the single note reports
  // failure with total 0.
  EXPECT_EQ(agent.DownloadToFile(job), Platform::S_OK);
  EXPECT_FALSE(std::filesystem::exists(files_ / "setup.exe"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].hasProgress);
  EXPECT_EQ(notes[0].total, 0);
  // userData and the job's url and file are echoed in each note.
  EXPECT_EQ(notes[0].userData, 77u);
  EXPECT_EQ(notes[0].url, job.url);
  EXPECT_EQ(notes[0].file, job.file);
}

TEST_F(DownloadAgentTest, ShortBodyFailsAndKeepsThePartialFile) {
  CWinHttpAgent agent;
  std::vector<DownloadProgress> notes;
  std::filesystem::path file = files_ / "short.bin";
  std::filesystem::create_directories(files_.Path());
  Testing::WriteFileText(file, std::string(100, 'x'));  // truncated by the download
  DownloadJob job{Wide(server_.Url("/short")), Platform::ToUtf16(file.string()),
                  [&](const DownloadProgress& p) { notes.push_back(p); }, 0};
  // The file is opened before the body arrives, so it holds only the 10 bytes received and is not
  // deleted on failure.
  EXPECT_EQ(agent.DownloadToFile(job), Platform::E_FAIL);
  EXPECT_EQ(Testing::ReadFileText(file), "0123456789");
  ASSERT_GE(notes.size(), 2u);
  EXPECT_TRUE(notes.front().hasProgress);
  // The first note already knows the total from the announced length.
  EXPECT_EQ(notes.front().total, 20);
  const DownloadProgress& last = notes.back();
  EXPECT_FALSE(last.hasProgress);
  // The failure note carries done 0 but keeps the announced total.
  EXPECT_EQ(last.done, 0);
  EXPECT_EQ(last.total, 20);

  // Memory fetches fail the same way, so a cut-off document is never taken for a whole one.
  std::string body;
  EXPECT_EQ(agent.FetchToMemory(Wide(server_.Url("/short")), body), Platform::E_FAIL);
}

TEST_F(DownloadAgentTest, LargeDownloadReportsPercentagesWithoutOverflow) {
  CWinHttpAgent agent;
  int chunks = 0;
  int32_t lastPercent = -1;
  bool monotonic = true;
  DownloadProgress finished;
  DownloadJob job{Wide(server_.Url("/big")), kNullDevice, [&](const DownloadProgress& p) {
                    // chunks counts the intermediate notes, those before done reaches total.
                    if (p.hasProgress && p.done != p.total) ++chunks;
                    // If the percentage were computed as done * 100 in 32 signed bits, 30,000,000
                    // * 100 = 3,000,000,000 would pass 2,147,483,647 and turn negative, failing
                    // this check.
                    monotonic = monotonic && p.percent >= lastPercent && p.percent >= 0 && p.percent <= 100;
                    lastPercent = p.percent;
                    finished = p;
                  }};
  EXPECT_EQ(agent.DownloadToFile(job), Platform::S_OK);
  EXPECT_GT(chunks, 10);
  EXPECT_TRUE(monotonic);
  EXPECT_TRUE(finished.hasProgress);
  EXPECT_EQ(finished.done, 30'000'000);
  EXPECT_EQ(finished.total, 30'000'000);
  EXPECT_EQ(finished.percent, 100);
}

TEST_F(DownloadAgentTest, UnsizedDownloadFinishesWithTotalZero) {
  CWinHttpAgent agent;
  std::vector<DownloadProgress> notes;
  // A Windows path lands in the image's drive.
  std::filesystem::path file = Platform::ToHostPath(u"C:\\unsized.bin");
  ASSERT_FALSE(file.empty());
  // The agent gets the Windows path; the test reads the file back through its host path.
  DownloadJob job{Wide(server_.Url("/unsized")), u"C:\\unsized.bin",
                  [&](const DownloadProgress& p) { notes.push_back(p); }};
  EXPECT_EQ(agent.DownloadToFile(job), Platform::S_OK);
  EXPECT_EQ(Testing::ReadFileText(file), GeneratedBody(5000));
  ASSERT_FALSE(notes.empty());
  EXPECT_TRUE(notes.back().hasProgress);
  EXPECT_EQ(notes.back().done, 5000);
  // Without a length the total stays 0 and the percentage 0, yet the note still counts as progress
  // with all 5000 bytes done.
  EXPECT_EQ(notes.back().total, 0);
  EXPECT_EQ(notes.back().percent, 0);
}

TEST_F(DownloadAgentTest, UncreatableFileGivesCreationErrorAndFailureNote) {
  CWinHttpAgent agent;
  std::vector<DownloadProgress> notes;
  DownloadJob job{Wide(server_.Url("/cfg.xml")), Platform::ToUtf16((files_ / "no" / "such" / "dir" / "f").string()),
                  [&](const DownloadProgress& p) { notes.push_back(p); }};
  // A missing directory gives the file-creation error as an HRESULT, together with one failure
  // note.
  EXPECT_EQ(agent.DownloadToFile(job), Platform::HResultFromWin32(Platform::ERROR_PATH_NOT_FOUND));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].hasProgress);
}

TEST_F(DownloadAgentTest, SilentServerTimesOutAndSlowServerDoesNot) {
  server_.Route("/silent", [](const TestHttpRequest&, TestHttpResponse& response) {
    response.delayBeforeResponse = std::chrono::seconds(20);
  });
  server_.Route("/stalls", [](const TestHttpRequest&, TestHttpResponse& response) {
    response.body = GeneratedBody(1000);
    response.chunkSize = 500;
    response.delayBetweenChunks = std::chrono::seconds(20);
  });
  server_.Route("/trickle", [](const TestHttpRequest&, TestHttpResponse& response) {
    response.body = GeneratedBody(40);
    response.chunkSize = 10;
    response.delayBetweenChunks = std::chrono::milliseconds(300);  // steady, though slow
  });
  CWinHttpAgent agent;
  HttpTimeouts timeouts;
  // A one-second receive limit bounds each wait for data, not the whole transfer.
  timeouts.receive = std::chrono::seconds(1);
  timeouts.send = std::chrono::seconds(1);
  agent.SetTimeouts(timeouts);
  const HRESULT timedOut = Platform::HResultFromWin32(ERROR_WINHTTP_TIMEOUT);

  std::string body;
  // No bytes at all arrive within the limit, so the result is the timeout error.
  EXPECT_EQ(agent.FetchToMemory(Wide(server_.Url("/silent")), body), timedOut);
  // After the first 500 bytes the 20-second pause passes the limit, and a body cut short fails
  // with E_FAIL rather than the timeout code.
  EXPECT_EQ(agent.FetchToMemory(Wide(server_.Url("/stalls")), body), Platform::E_FAIL);  // half the body came
  // Gaps of 300 ms stay under the limit, so the slow transfer completes.
  EXPECT_EQ(agent.FetchToMemory(Wide(server_.Url("/trickle")), body), Platform::S_OK);
  EXPECT_EQ(body, GeneratedBody(40));

  std::vector<DownloadProgress> notes;
  DownloadJob job{Wide(server_.Url("/silent")), Platform::ToUtf16((files_ / "silent.bin").string()),
                  [&](const DownloadProgress& p) { notes.push_back(p); }};
  EXPECT_EQ(agent.DownloadToFile(job), timedOut);
  EXPECT_TRUE(notes.empty());  // no status was read: no notification
}

TEST_F(DownloadAgentTest, TricklingServerFailsAtTheLowSpeedLimit) {
  // A byte every half second: never silent for long, and 30 s for 60 bytes.
  server_.Route("/drip", [](const TestHttpRequest&, TestHttpResponse& response) {
    response.body = GeneratedBody(60);
    response.chunkSize = 1;
    response.delayBetweenChunks = std::chrono::milliseconds(500);
    response.sendContentLength = false;  // so only the time limit can end it early
  });
  CWinHttpAgent agent;
  HttpTimeouts timeouts;
  // Below 16 bytes per second sustained for 2 seconds counts as too slow, and the drip gives 2
  // bytes per second.
  timeouts.lowSpeedBytesPerSecond = 16;
  timeouts.lowSpeedTime = std::chrono::seconds(2);
  agent.SetTimeouts(timeouts);
  std::string body;
  EXPECT_EQ(agent.FetchToMemory(Wide(server_.Url("/drip")), body), Platform::HResultFromWin32(ERROR_WINHTTP_TIMEOUT));
  // An empty callback is allowed; only failure is checked for the file download.
  DownloadJob job{Wide(server_.Url("/drip")), Platform::ToUtf16((files_ / "drip.bin").string()), {}, 0};
  EXPECT_TRUE(Platform::Failed(agent.DownloadToFile(job)));
}

TEST_F(DownloadAgentTest, BodiesOverTheLimitsFailAndLeaveNoFile) {
  server_.Route("/endless", [](const TestHttpRequest&, TestHttpResponse& response) {
    response.generatedLength = 256ull << 20;  // unannounced, and far past every limit below
    response.sendContentLength = false;
  });
  server_.Route("/huge", [](const TestHttpRequest&, TestHttpResponse& response) {
    response.body = "x";
    response.announcedLength = 1ull << 40;
  });
  const HRESULT tooLarge = Platform::HResultFromWin32(Platform::ERROR_FILE_TOO_LARGE);
  CWinHttpAgent agent;
  std::string body;
  // The default memory limit, 32 MiB.
  for (const char* path : {"/endless", "/huge"}) {
    // Both a body that keeps coming without a length and an announced size past the limit fail
    // with ERROR_FILE_TOO_LARGE and leave body empty.
    EXPECT_EQ(agent.FetchToMemory(Wide(server_.Url(path)), body), tooLarge) << path;
    EXPECT_TRUE(body.empty());
  }

  BodyLimits limits;
  // A 1 MiB file limit, which both routes exceed.
  limits.fileBytes = 1 << 20;
  agent.SetBodyLimits(limits);
  const std::filesystem::path file = files_ / "setup.exe.download";
  std::filesystem::create_directories(files_.Path());
  for (const char* path : {"/endless", "/huge"}) {
    std::vector<DownloadProgress> notes;
    DownloadJob job{Wide(server_.Url(path)), Platform::ToUtf16(file.string()),
                    [&](const DownloadProgress& p) { notes.push_back(p); }};
    EXPECT_EQ(agent.DownloadToFile(job), tooLarge) << path;
    // No file remains, unlike the short-body failure above, which keeps its partial file.
    EXPECT_FALSE(std::filesystem::exists(file)) << path;
    ASSERT_FALSE(notes.empty());
    EXPECT_FALSE(notes.back().hasProgress);
  }

  // A margin larger than the free space refuses even a small download.
  limits.freeSpaceMargin = std::filesystem::space(files_.Path()).available + (1ull << 30);
  agent.SetBodyLimits(limits);
  DownloadJob small{Wide(server_.Url("/cfg.xml")), Platform::ToUtf16(file.string()), {}, 0};
  EXPECT_EQ(agent.DownloadToFile(small), Platform::HResultFromWin32(Platform::ERROR_DISK_FULL));
  EXPECT_FALSE(std::filesystem::exists(file));
  // Default limits bring back success, so the refusal came from the margin alone.
  agent.SetBodyLimits(BodyLimits{});
  EXPECT_EQ(agent.DownloadToFile(small), Platform::S_OK);
  EXPECT_EQ(Testing::ReadFileText(file), "<cfg/>");
}

// A listener that never accepts, with its queue already full: connection attempts get no answer.
class UnansweredListener {
 public:
  // port_ is declared before listener_, so it is initialized before listener_'s initializer passes
  // it on; the fillers then start connections that are never accepted.
  UnansweredListener() : listener_(Testing::ListenOnLoopback(port_, 0)) {
    if (!listener_.IsOpen()) return;
    for (Testing::TestSocket& filler : fillers_) filler = Testing::StartConnecting("127.0.0.1", port_);
  }
  // 0 tells the test that no listener could be opened.
  uint16_t Port() const { return listener_.IsOpen() ? port_ : 0; }

 private:
  uint16_t port_ = 0;
  Testing::TestSocket listener_;
  Testing::TestSocket fillers_[3];
};

TEST_F(DownloadAgentTest, ConnectLimitEndsAnUnansweredConnection) {
  UnansweredListener listener;
  ASSERT_NE(listener.Port(), 0);
  CWinHttpAgent agent;
  HttpTimeouts timeouts;
  // With the queue full the connection attempt gets no answer, so only this one-second limit ends
  // it.
  timeouts.connect = std::chrono::seconds(1);
  agent.SetTimeouts(timeouts);
  std::string body;
  EXPECT_EQ(agent.FetchToMemory(u"http://127.0.0.1:" + Wide(std::to_string(listener.Port())) + u"/cfg.xml", body),
            Platform::HResultFromWin32(ERROR_WINHTTP_TIMEOUT));
}

TEST_F(DownloadAgentTest, AcceptStatusCanSkipTheBody) {
  // AcceptStatus is consulted once the status is read, and returning false skips the body.
  struct Picky : CWinHttpAgent {
    bool AcceptStatus(CWinHttpRequest&, int32_t status) override {
      seen.push_back(status);
      return false;
    }
    std::vector<int32_t> seen;
  } agent;
  std::string body = "untouched";
  // Skipping the body is still success, and the body string is left as it was.
  EXPECT_EQ(agent.FetchToMemory(Wide(server_.Url("/cfg.xml")), body), Platform::S_OK);
  EXPECT_EQ(body, "untouched");
  EXPECT_EQ(agent.seen, std::vector<int32_t>{200});
  // The overload with a null callback also skips the body and creates no file.
  EXPECT_EQ(agent.DownloadToFile(Wide(server_.Url("/cfg.xml")), Platform::ToUtf16((files_ / "x").string()), nullptr),
            Platform::S_OK);
  EXPECT_FALSE(std::filesystem::exists(files_ / "x"));
}

}  // namespace
}  // namespace Kestrilon::Network
