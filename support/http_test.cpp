/*
 * Checks the HTTP code that needs no network: splitting addresses, building requests and forms,
 * parsing responses, following redirects and scaling progress. Most tests walk a table of cases
 * and name the failing row in the message. The response cases go through one helper that cuts the
 * text into pieces, stops at the first non-zero result and otherwise reports the end of the
 * connection, so each row also checks that the parser keeps its state between calls.
 */
#include "support/http.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// The scheme may be missing or in capitals, and surrounding blanks are dropped. The host keeps an
// explicit port, as in "Host:8080", while port holds the number by itself; without one it is 80,
// or 443 for https. Ports 0 and 65536 lie just outside the accepted range, and the 23-digit port
// checks that a number too large for an integer is refused rather than wrapped.
TEST(HttpAddress, Table) {
  struct Case {
    const char* address;
    bool ok;
    const char* host;
    int port;
    const char* path;
    bool secure;
  } cases[] = {
      {"http://example.com", true, "example.com", 80, "/", false},  // no path: "/"
      {"example.com/a/b?c=d", true, "example.com", 80, "/a/b?c=d", false},
      {"  HTTP://Host:8080/x ", true, "Host:8080", 8080, "/x", false},
      {"https://secure.example/r", true, "secure.example", 443, "/r", true},
      {"http:///host/p", true, "host", 80, "/p", false},
      {"", false, "", 0, "", false},
      {"http://", false, "", 0, "", false},
      {"http:///", false, "", 0, "", false},
      {"http://host:0/", false, "", 0, "", false},
      {"http://host:65536/", false, "", 0, "", false},
      {"http://host:99999999999999999999999/", false, "", 0, "", false},
      {"http://:80/", false, "", 0, "", false},
  };
  for (const Case& c : cases) {
    HttpAddress a;
    ASSERT_EQ(ParseHttpAddress(c.address, a), c.ok) << c.address;
    // For a refused address only the return value is checked; what the parser left in the fields
    // is not part of the contract tested here.
    if (!c.ok) continue;
    EXPECT_EQ(a.host.view(), c.host) << c.address;
    EXPECT_EQ(a.port, c.port) << c.address;
    EXPECT_EQ(a.path.view(), c.path) << c.address;
    EXPECT_EQ(a.secure, c.secure) << c.address;
  }
}

TEST(HttpRequestText, MethodHostAgentAndForm) {
  HttpAddress a;
  // With no path given, the request line below must still carry "/", and the Host line must keep
  // the port 81.
  ASSERT_TRUE(ParseHttpAddress("http://h:81", a));
  EXPECT_EQ(BuildHttpRequest(0, a, "").view(), "GET / HTTP/1.1\r\nHost: h:81\r\nUser-Agent: Brindle 13.2\r\n\r\n");
  EXPECT_EQ(BuildHttpRequest(kHttpHead, a, "Accept: */*\r\n").view(),
            "HEAD / HTTP/1.1\r\nHost: h:81\r\nUser-Agent: Brindle 13.2\r\nAccept: */*\r\n\r\n");
  // The caller's own agent line suppresses the fixed one.
  EXPECT_EQ(BuildHttpRequest(0, a, "user-agent: Mine\r\n").view(),
            "GET / HTTP/1.1\r\nHost: h:81\r\nuser-agent: Mine\r\n\r\n");

  Array<std::pair<String, String>> fields;
  fields.Add({String("from"), String("a@b")});
  // This value ends in its own line break, which must survive: the expected form has two in a row
  // before the closing boundary, one from the value and one from the form.
  fields.Add({String("body"), String("line\r\n")});
  String form = BuildMultipartForm(fields);
  std::string body =
      "--AaB03x\r\nContent-Disposition: form-data; name=\"from\"\r\n\r\na@b\r\n"
      "--AaB03x\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\nline\r\n\r\n"
      "--AaB03x--\r\n";
  // The expected length is counted from the body itself, from the first boundary to the line break
  // after the last one; the blank line before it is not included.
  EXPECT_EQ(form.str(), "Content-Type: multipart/form-data; boundary=AaB03x\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
  // A POST ends with the form's body, nothing after it.
  String post = BuildHttpRequest(kHttpPost, a, form.view());
  EXPECT_TRUE(post.StartsWith("POST / HTTP/1.1\r\n"));
  EXPECT_TRUE(post.EndsWith("--AaB03x--\r\n"));
}

// Feeds a response in pieces of every size from 1 up; each split must give
// the same result.
struct Parsed {
  // 0 while the parser wants more, kDone when the answer is complete, otherwise an error code.
  int result;
  int status;
  // Holds what arrived before an error too: an announced length of 10 with only "abc" sent gives
  // kHttpResetInRead and the body "abc".
  std::string body;
};
Parsed ParseInPieces(const std::string& response, size_t piece, bool head = false, bool close_at_end = true) {
  HttpResponseParser p(head);
  int result = 0;
  // Stopping at the first result means that later pieces are never fed, such as the "EXTRA" behind
  // a body of length 5.
  for (size_t i = 0; i < response.size() && result == 0; i += piece) {
    result = p.Feed(response.data() + i, std::min(piece, response.size() - i));
  }
  // Finish() stands for the server closing the connection. That completes a body without a length,
  // but turns an unfinished head, length or chunk into kHttpResetInRead.
  if (result == 0 && close_at_end) result = p.Finish();
  return {result, p.status(), p.body().str()};
}

TEST(HttpResponseParser, AnswersInEverySplit) {
  // One character over the limit even before the "X: " in front of it is counted.
  const std::string big_line(kHttpMaxLine + 1, 'a');
  std::string many_headers = "HTTP/1.1 200 OK\r\n";
  // The <= makes kHttpMaxHeaders + 1 headers, the smallest number that must be refused.
  for (int i = 0; i <= kHttpMaxHeaders; ++i) many_headers += "X-" + std::to_string(i) + ": v\r\n";
  many_headers += "\r\n";
  // Both overflow rows use 2^64, one more than 64 bits can hold: 18446744073709551616 in decimal
  // for the length, and a 1 with sixteen zeros in hexadecimal for the chunk size.
  struct Case {
    const char* name;
    std::string response;
    int result;
    int status;
    const char* body;
    bool head = false;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", HttpResponseParser::kDone, 200, "hello"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5;ext=1\r\nhello\r\nA\r\n0123456789\r\n0\r\n"
                  "Trailer: x\r\n\r\n",
       HttpResponseParser::kDone, 200, "hello0123456789"},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", HttpResponseParser::kDone, 200, "all of it"},
      {"bare LF lines", "HTTP/1.1 404 Not Found\nContent-Length: 2\n\nno", HttpResponseParser::kDone, 404, "no"},
      {"no space", "HTTP/1.1\r\n\r\n", kHttpNoStatusLine, 0, ""},
      {"no number", "HTTP/1.1 OK\r\n\r\n", kHttpNoStatusLine, 0, ""},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", HttpResponseParser::kDone, 204, ""},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", HttpResponseParser::kDone,
       304, ""},
      {"1xx before the answer", "HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       HttpResponseParser::kDone, 200, "ok"},
      {"101 has no body", "HTTP/1.1 101 Switching\r\n\r\nbinary", HttpResponseParser::kDone, 101, ""},
      {"HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", HttpResponseParser::kDone, 200, "", true},
      {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", kHttpResetInRead, 200, "abc"},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le", kHttpResetInRead, 200, ""},
      {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", kHttpResetInRead, 200,
       "abc"},
      {"long line", "HTTP/1.1 200 OK\r\nX: " + big_line + "\r\n\r\n", kHttpBadAnswer, 200, ""},
      {"many headers", many_headers, kHttpBadAnswer, 200, ""},
      {"length overflows", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", kHttpBadAnswer, 200, ""},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", kHttpBadAnswer, 200, ""},
      {"chunk overflows", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", kHttpBadAnswer,
       200, ""},
      {"chunk not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", kHttpBadAnswer, 200, ""},
      {"chunk without its line break", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
       kHttpBadAnswer, 200, "a"},
  };
  for (const Case& c : cases) {
    // Pieces of 1 byte separate each CR from its LF and cut through names and numbers; the last
    // size feeds the whole answer in one call.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, c.response.size()}) {
      Parsed p = ParseInPieces(c.response, piece, c.head);
      EXPECT_EQ(p.result, c.result) << c.name << ", pieces of " << piece;
      EXPECT_EQ(p.status, c.status) << c.name;
      EXPECT_EQ(p.body, c.body) << c.name;
    }
  }
}

TEST(HttpResponseParser, HeadersAndContentType) {
  HttpResponseParser p;
  // The odd spacing, capitals and quotes are deliberate: values come out trimmed, the content type
  // and charset in lower case and unquoted. The line without a colon must be skipped, not fail the
  // answer.
  std::string r = "HTTP/1.1 200 OK\r\nContent-Type:  Text/HTML ; Charset=\"UTF-8\"\r\nLocation:  /next \r\n"
                  "X-Empty:\r\nnot a header\r\nContent-Length: 0\r\n\r\n";
  // A length of 0 completes the answer at the blank line, so no Finish() is needed.
  ASSERT_EQ(p.Feed(r.data(), r.size()), HttpResponseParser::kDone);
  EXPECT_EQ(p.content_type.view(), "text");
  EXPECT_EQ(p.content_subtype.view(), "html");
  EXPECT_EQ(p.charset.view(), "utf-8");
  ASSERT_NE(p.Header("location"), nullptr);
  EXPECT_EQ(p.Header("location")->view(), "/next");
  // A header with an empty value is still found, as a pointer to an empty string.
  ASSERT_NE(p.Header("x-empty"), nullptr);
  EXPECT_TRUE(p.Header("x-empty")->empty());
}

// 301 and 308 count as permanent, 302, 303 and 307 as temporary, and each flag switches off just
// its own group. 304 is not followed even though it is in the 3xx range.
TEST(HttpRedirect, FollowedStatusesAndNextAddress) {
  EXPECT_TRUE(IsFollowedRedirect(301, 0));
  EXPECT_FALSE(IsFollowedRedirect(301, kHttpNoPermanentRedirects));
  EXPECT_TRUE(IsFollowedRedirect(308, kHttpNoTemporaryRedirects));
  for (int s : {302, 303, 307}) {
    EXPECT_TRUE(IsFollowedRedirect(s, kHttpNoPermanentRedirects)) << s;
    EXPECT_FALSE(IsFollowedRedirect(s, kHttpNoTemporaryRedirects)) << s;
  }
  EXPECT_FALSE(IsFollowedRedirect(304, 0));
  EXPECT_FALSE(IsFollowedRedirect(200, 0));

  struct Case {
    const char* current;
    const char* location;
    // In the third row the query goes together with the last segment: "/x/y?q=1" and "other" give
    // "/x/other".
    const char* next;
  } cases[] = {
      {"http://a:81/x/y", "/z", "http://a:81/z"},                    // joined to the current host
      {"http://a/x/y", "http://b/c", "http://b/c"},                  // a whole address replaces
      {"http://a/x/y?q=1", "other", "http://a/x/other"},             // no "/": the last segment goes
      {"http://a", "page", "http://a/page"},
      {"https://s/p", "/q", "https://s/q"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedirectAddress(c.current, c.location).view(), c.next) << c.location;

  HttpAddress a, b, c;
  ParseHttpAddress("http://Host:81/x", a);
  ParseHttpAddress("http://host:81/y", b);
  ParseHttpAddress("http://host:82/x", c);
  // The host is compared without regard to case and the path does not matter, but a different port
  // makes a different origin.
  EXPECT_TRUE(SameOrigin(a, b));
  EXPECT_FALSE(SameOrigin(a, c));
}

TEST(HttpProgress, RisesWithinTheScaleWithoutDividingByZero) {
  EXPECT_EQ(HttpBodyProgress(0, true, 0, 0, kHttpIdleLimitMs), kHttpProgressScale);  // length 0: complete
  EXPECT_EQ(HttpBodyProgress(0, true, 100, 0, kHttpIdleLimitMs), kHttpProgressBody);
  // Half of the body moves the position 4375 above the point where the body starts.
  EXPECT_EQ(HttpBodyProgress(50, true, 100, 0, kHttpIdleLimitMs), kHttpProgressBody + 4375);
  // Beyond 4 GiB the positions still rise and stay below the end.
  const uint64_t huge = UINT64_MAX - 1;
  int last = 0;
  // Multiplying values this large by the scale would overflow 64 bits, and a wrapped product would
  // show as a position that falls back or leaves the scale.
  for (uint64_t got : {uint64_t{0}, huge / 4, huge / 2, huge - 1}) {
    int p = HttpBodyProgress(got, true, huge, 0, kHttpIdleLimitMs);
    EXPECT_GE(p, last);
    EXPECT_LE(p, kHttpProgressScale);
    last = p;
  }
  // Without a length the position follows the idle time instead of the bytes. A limit of 0 must
  // not divide by zero, and twice the limit must stop at the end of the scale.
  EXPECT_EQ(HttpBodyProgress(7, false, 0, 0, 0), kHttpProgressBody);
  EXPECT_EQ(HttpBodyProgress(7, false, 0, kHttpIdleLimitMs * 2, kHttpIdleLimitMs), kHttpProgressScale);
}

}  // namespace
}  // namespace orv
