// The client against a loopback server of the test's own: what it sends,
// and its answer for good, chunked, redirected, slow, oversized and broken
// servers.
#include "support/http_client.h"

#include <gtest/gtest.h>

#include <string>

#include "support/http_testutil.h"

namespace orv {
namespace {

using testing::Answer;
using testing::LoopbackHttpServer;
using testing::Pause;
using testing::Reset;
using testing::Send;
using testing::ServerAnswer;

// The whole request is compared, so this fixes the order too: Host, user agent, the caller's
// header, then the empty line.
TEST(HttpClient, GetSendsTheRequestAndReadsTheBody) {
  LoopbackHttpServer server({Answer(200, "hello", "Content-Type: text/plain; charset=utf-8\r\n")});
  String body;
  EXPECT_EQ(HttpRequest(server.Url(""), 0, "Accept: */*\r\n", &body), 200);
  EXPECT_EQ(body.view(), "hello");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], "GET / HTTP/1.1\r\nHost: " + server.HostPort() +
                                      "\r\nUser-Agent: Brindle 13.2\r\nAccept: */*\r\n\r\n");
}

TEST(HttpClient, AnswersOfTheServer) {
  // 3 * 4096 + 17 is 12305 bytes, so the client needs at least four reads and the parser must join
  // the pieces.
  const std::string big(3 * kHttpReadPiece + 17, 'x');
  struct Case {
    const char* name;
    std::vector<ServerAnswer> answers;
    int result;
    std::string body;
    // Shows whether the client asked again. In "500 twice" one listed answer serves both requests,
    // as the server repeats its last one.
    size_t requests;
  } cases[] = {
      {"chunked", {{Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"), Pause(50),
                    Send("2\r\nde\r\n0\r\n\r\n")}},
       200, "abcde", 1},
      {"until close", {{Send("HTTP/1.0 200 OK\r\n\r\n" + big)}}, 200, big, 1},
      {"error status", {Answer(404, "gone")}, 404, "gone", 1},
      {"500 asked once more", {Answer(500, "busy"), Answer(200, "ok")}, 200, "ok", 2},
      {"500 twice", {Answer(500, "busy")}, 500, "busy", 2},
      {"not HTTP", {{Send("SSH-2.0-OpenSSH\r\n\r\n")}}, kHttpNoStatusLine, "", 1},
      {"oversized line", {{Send("HTTP/1.1 200 OK\r\nX: " + std::string(kHttpMaxLine, 'y'))}}, kHttpBadAnswer, "", 1},
      {"huge length", {{Send("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n")}}, kHttpBadAnswer, "",
       1},
      {"reset in the body", {{Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"), Pause(50), Reset()}},
       kHttpResetInRead, "", 1},
      {"closed in the body", {{Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc")}}, kHttpResetInRead, "", 1},
      {"redirect", {Answer(302, "", "Location: /next\r\n"), Answer(200, "there")}, 200, "there", 2},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server(c.answers);
    String body;
    EXPECT_EQ(HttpRequest(server.Url("/x"), 0, "", &body), c.result) << c.name;
    // The failing cases expect an empty body even where "abc" had arrived, because HttpRequest
    // writes body only for a final answer. The 20-digit length fails earlier, being above the
    // 64-bit maximum of 18446744073709551615.
    EXPECT_EQ(body.str(), c.body) << c.name;
    EXPECT_EQ(server.Requests().size(), c.requests) << c.name;
  }
}

TEST(HttpClient, RedirectRules) {
  {  // eleven chained redirects: the tenth answer stands
    LoopbackHttpServer server({Answer(307, "", "Location: again\r\n")});
    EXPECT_EQ(HttpRequest(server.Url("/a"), 0, ""), 307);
    EXPECT_EQ(server.Requests().size(), 10u);
    // "again" has no slash, so it replaces the last segment of "/a"; from "/again" it leads to the
    // same path each time, which keeps the chain going.
    EXPECT_TRUE(server.Requests()[1].starts_with("GET /again HTTP/1.1\r\n"));
  }
  {  // not followed when the options say so
    LoopbackHttpServer server({Answer(301, "", "Location: /b\r\n")});
    EXPECT_EQ(HttpRequest(server.Url("/a"), kHttpNoPermanentRedirects, ""), 301);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
  // The result holds the content headers, the empty line and the body in one text, which is why it
  // is passed below as the extra headers.
  String form = BuildMultipartForm([] {
    Array<std::pair<String, String>> f;
    f.Add({String("body"), String("report")});
    return f;
  }());
  {  // a 303 turns the POST into a GET without the form
    LoopbackHttpServer server({Answer(303, "", "Location: /done\r\n"), Answer(200, "")});
    EXPECT_EQ(HttpRequest(server.Url("/form"), kHttpPost, form.view()), 200);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(server.Requests()[0].starts_with("POST /form HTTP/1.1\r\n"));
    EXPECT_NE(server.Requests()[0].find("name=\"body\"\r\n\r\nreport\r\n"), std::string::npos);
    // Comparing the full text proves that the form's content type and length went away together
    // with its body.
    EXPECT_EQ(server.Requests()[1], "GET /done HTTP/1.1\r\nHost: " + server.HostPort() +
                                        "\r\nUser-Agent: Brindle 13.2\r\n\r\n");
  }
  {  // a 307 keeps the POST on the same host and port ...
    LoopbackHttpServer server({Answer(307, "", "Location: /again\r\n"), Answer(200, "")});
    EXPECT_EQ(HttpRequest(server.Url("/form"), kHttpPost, form.view()), 200);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(server.Requests()[1].starts_with("POST /again HTTP/1.1\r\n"));
  }
  {  // ... but never hands the form to another one
    // Both servers share the loopback host and differ only in port, which is enough to make them
    // different origins.
    LoopbackHttpServer other({Answer(200, "")});
    LoopbackHttpServer server({Answer(307, "", "Location: " + other.Url("/steal") + "\r\n")});
    EXPECT_EQ(HttpRequest(server.Url("/form"), kHttpPost, form.view()), 307);
    EXPECT_TRUE(other.Requests().empty());
  }
}

TEST(HttpClient, SecureAddressesAreRefusedNotSentInClearText) {
  LoopbackHttpServer server({Answer(200, "")});
  // Points at a plain server that would record a request. The result code alone proves little,
  // since a failed connection answers kHttpNotConnected as well; the empty request list is the
  // real check.
  std::string secure = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  EXPECT_EQ(HttpRequest(secure, 0, ""), kHttpNotConnected);
  // Nor through a redirect.
  LoopbackHttpServer redirecting({Answer(302, "", "Location: " + secure + "\r\n")});
  EXPECT_EQ(HttpRequest(redirecting.Url("/"), 0, ""), kHttpNotConnected);
  server.WaitForRequests(1, 100);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClient, TimeLimitsAndCancelling) {
  {  // a server that answers nothing: the idle limit
    // The pause is longer than the 2500 ms allowed below, so passing means that the client gave up
    // by itself and did not wait for the server.
    LoopbackHttpServer server({{Pause(3000)}});
    HttpRequestSettings s;
    s.idle_limit_ms = 300;
    uint64_t start = HttpTickMs();
    EXPECT_EQ(HttpRequest(server.Url(), s), kHttpIdle);
    EXPECT_LT(HttpTickMs() - start, 2500u);
  }
  {  // a server that trickles forever: the total deadline
    ServerAnswer trickle = {Send("HTTP/1.1 200 OK\r\n")};
    // 100 lines at 50 ms each last about 5 seconds. Every line restarts the idle time, so only the
    // deadline can end this, after about eight lines and well before the header bound.
    for (int i = 0; i < 100; ++i) {
      trickle.push_back(Pause(50));
      trickle.push_back(Send("X: y\r\n"));
    }
    LoopbackHttpServer server({trickle});
    HttpRequestSettings s;
    s.deadline_ms = 400;
    uint64_t start = HttpTickMs();
    EXPECT_EQ(HttpRequest(server.Url(), s), kHttpDeadline);
    EXPECT_LT(HttpTickMs() - start, 2500u);
  }
  {  // the progress callback cancels; the positions it saw rise
    // 20000 bytes do not fit into one read of 4096. A smaller answer could be complete in the
    // first piece, and the client would return 200 before reporting the last two positions.
    LoopbackHttpServer server({Answer(200, std::string(20000, 'z'))});
    struct Seen {
      std::vector<int> positions;
    } seen;
    HttpRequestSettings s;
    // The callback is a plain function pointer, so the lambda cannot capture and reaches the list
    // through context. Cancelling at the first body position makes the expected list end at 1250.
    s.progress = [](int position, const char*, void* context) {
      auto* v = static_cast<Seen*>(context);
      v->positions.push_back(position);
      return position >= kHttpProgressBody;
    };
    s.progress_context = &seen;
    EXPECT_EQ(HttpRequest(server.Url(), s), kHttpCancelled);
    EXPECT_EQ(seen.positions, (std::vector<int>{0, 500, 750, 1000, 1250}));
  }
  // Nothing listens on the port of a server that has gone.
  int port = LoopbackHttpServer({Answer(200, "")}).port();
  // The temporary server is destroyed at the end of the statement above, so its port is free again
  // by now.
  EXPECT_EQ(HttpRequest("http://127.0.0.1:" + std::to_string(port) + "/", 0, ""), kHttpNotConnected);
  // Without a host the address is rejected while being parsed, before a socket is opened.
  EXPECT_EQ(HttpRequest("http:///", 0, ""), kHttpEmptyAddress);
}

}  // namespace
}  // namespace orv
