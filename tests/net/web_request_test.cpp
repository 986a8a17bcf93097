// The one-shot facility and http_post against a real server on loopback.
#include <gtest/gtest.h>

#include "net/http.h"
#include "support/http_test_server.h"

namespace Kestrilon::Network {
namespace {

using Testing::HttpTestServer;
using Testing::TestHttpRequest;
using Testing::TestHttpResponse;

// Widens each byte to one char16_t on its own, so it converts only ASCII text correctly; the
// loopback URLs it is given are ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class WebRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A non-ASCII UTF-8 body, so the tests also check that the answer is decoded from UTF-8 and
    // not byte by byte.
    server_.Route("/answer", [](const TestHttpRequest&, TestHttpResponse& response) { response.body = "答复 ok"; });
    server_.Route("/missing", [](const TestHttpRequest&, TestHttpResponse& response) {
      response.status = 404;
      response.body = "no such page";
    });
    server_.Route("/broken", [](const TestHttpRequest&, TestHttpResponse& response) {
      response.status = 500;
      response.body = "server trouble";
    });
    server_.Route("/nul", [](const TestHttpRequest&, TestHttpResponse& response) {
      // The length 12 is passed explicitly: from the bare literal, std::string would stop at the
      // embedded NUL and hold only "before".
      response.body = std::string("before\0after", 12);
    });
    server_.Route("/moved", [](const TestHttpRequest&, TestHttpResponse& response) {
      response.status = 302;
      response.headers.emplace_back("Location", "/answer");
    });
    // ASSERT in SetUp ends the test at once if the server cannot start.
    ASSERT_TRUE(server_.Start());
  }

  // EXPECT rather than ASSERT, so a non-string answer is reported and the test still goes on to
  // compare the text.
  std::u16string Post(const std::string& pathAndQuery) {
    UI::ScriptValue result = HttpPostCommand(UI::ScriptValue::String(Wide(server_.Url(pathAndQuery))));
    EXPECT_TRUE(result.IsString());
    return result.AsString();
  }

  HttpTestServer server_;
};

TEST_F(WebRequestTest, PostsWithoutBodyProxyOrExtraHeaders) {
  EXPECT_EQ(Post("/answer?id=7"), u"答复 ok");
  std::vector<TestHttpRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/answer?id=7");  // the one-shot facility sends the query
  EXPECT_EQ(requests[0].Header("User-Agent"), "tevk");
  EXPECT_FALSE(requests[0].HasHeader("Accept"));
  EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
  // An explicit zero Content-Length with no body is what the server should see for this POST.
  EXPECT_EQ(requests[0].Header("Content-Length"), "0");
  EXPECT_TRUE(requests[0].body.empty());
}

// What a request line cannot carry is escaped when sending; what is already escaped is sent as it is.
TEST_F(WebRequestTest, AddressWithSpacesIsEscapedNotDropped) {
  // The route is registered in its escaped form; it matches only if the spaces arrive as %20.
  server_.Route("/a%20b/c%20d", [](const TestHttpRequest&, TestHttpResponse& response) { response.body = "found"; });
  // Spaces become %20 and '|' becomes %7C, while the existing %20 is sent as it is rather than
  // escaped again to %2520.
  EXPECT_EQ(Post("/a b/c%20d?q=x y|z"), u"found");
  std::vector<TestHttpRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/a%20b/c%20d?q=x%20y%7Cz");
}

TEST_F(WebRequestTest, ErrorStatusBodiesAnswerLikeSuccess) {
  EXPECT_EQ(Post("/missing"), u"no such page");
  EXPECT_EQ(Post("/broken"), u"server trouble");

  WebRequest request;
  ASSERT_TRUE(SetRequestUrl(request, Wide(server_.Url("/missing"))));
  request.verb = u"POST";
  WebResponse response;
  // An error status still counts as a completed exchange, so the call returns true and the code is
  // in status.
  EXPECT_TRUE(SendWebRequest(request, response));
  EXPECT_EQ(response.status, 404);
}

TEST_F(WebRequestTest, BodyEndsAtItsFirstNul) {
  WebRequest request;
  ASSERT_TRUE(SetRequestUrl(request, Wide(server_.Url("/nul"))));
  request.verb = u"POST";
  WebResponse response;
  ASSERT_TRUE(SendWebRequest(request, response));
  EXPECT_EQ(response.body.size(), 12u);  // the bytes stay whole
  // Decoding stops at the first NUL, so only the six bytes before it become text.
  EXPECT_EQ(DecodeBodyUtf8(response), u"before");
  EXPECT_EQ(Post("/nul"), u"before");
}

TEST_F(WebRequestTest, FollowsRedirectsAsAGet) {
  EXPECT_EQ(Post("/moved"), u"答复 ok");
  std::vector<TestHttpRequest> requests = server_.Requests();
  // Two requests: the POST answered with 302, then the GET to the Location path.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
}

TEST_F(WebRequestTest, AnswersEmptyTextWhenNothingCanBeAsked) {
  // A non-string argument, an empty value, a non-http scheme and an address without a path each
  // answer empty text.
  EXPECT_EQ(HttpPostCommand(UI::ScriptValue::I4(19)).AsString(), u"");
  EXPECT_TRUE(HttpPostCommand(UI::ScriptValue()).IsString());
  EXPECT_EQ(HttpPostCommand(UI::ScriptValue::String(u"ftp://127.0.0.1/x")).AsString(), u"");
  EXPECT_EQ(HttpPostCommand(UI::ScriptValue::String(u"http://127.0.0.1")).AsString(), u"");

  uint16_t port = server_.Port();
  // The port is read before Stop so the URL names a port where nothing listens any more.
  server_.Stop();  // nothing listens there any more
  WebResponse response;
  WebRequest request;
  ASSERT_TRUE(SetRequestUrl(request, u"http://127.0.0.1:" + Wide(std::to_string(port)) + u"/answer"));
  request.verb = u"POST";
  EXPECT_FALSE(SendWebRequest(request, response));
  // -1 marks that no response arrived at all.
  EXPECT_EQ(response.status, -1);
}

}  // namespace
}  // namespace Kestrilon::Network
