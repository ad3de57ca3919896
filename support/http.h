// The support library's HTTP/1.1 client: one request is one call, which
// resolves the host, connects, sends, reads the status line, the headers and
// the body, follows redirects and answers the final HTTP status or one of the
// client's own result codes.
//
// This header holds the portable part: the address rule, the request text,
// the response parser with its bounds, the redirect rule, the multipart form
// and the progress scale. The pass logic (http_client.cpp) runs over a
// socket transport of each platform (http_client_win.cpp with Winsock,
// http_client_host.cpp with POSIX sockets for the host tests).
//
// The client has no encryption layer, so it refuses "https:" addresses
// (kHttpNotConnected) instead of sending their requests in clear text to
// port 443; callers that must reach a secure address use the system's
// Internet library.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/br_core.h"

namespace orv {

// Result codes; any other result is the HTTP status of the last response.
enum HttpResult : int {
  kHttpReceiveError = 1001,
  kHttpNoStatusLine = 1002,    // the status line has no space
  kHttpBadAnswer = 1003,       // a line, header count or size beyond the bounds, or a malformed chunk
  kHttpEmptyAddress = 1004,    // empty address or host
  kHttpNotConnected = 1005,    // connection failed, or a secure address
  kHttpCancelled = 1006,       // by the progress callback
  kHttpIdle = 1007,            // no data for the idle limit
  kHttpUnresolved = 1008,      // the host name cannot be resolved
  kHttpNoSocket = 1009,        // the socket cannot be created
  kHttpDeadline = 1010,        // the request's total time limit passed
  kHttpSendFailed = 1012,
  kHttpResetInRead = 1014,     // reset while a line or a length-limited body was open
};

// Request options (bits).
enum HttpOptions : uint32_t {
  kHttpPost = 0x01,
  kHttpNoTemporaryRedirects = 0x02,  // 302, 303, 307
  kHttpNoPermanentRedirects = 0x04,  // 301, 308
  kHttpSecure = 0x08,                // set for "https:" addresses
  kHttpSocketOption = 0x10,          // passed to the socket layer
  kHttpHead = 0x20,                  // status and headers only
};

// Bounds against a hostile or broken server.
constexpr size_t kHttpMaxLine = 8 * 1024;
constexpr int kHttpMaxHeaders = 100;
constexpr int kHttpMaxPasses = 10;
constexpr uint32_t kHttpIdleLimitMs = 60000;
constexpr size_t kHttpReadPiece = 4096;

// An address split into its parts. "http:" is optional; "https:" selects
// port 443 and kHttpSecure. The host keeps a ":port" suffix (as the Host
// header sends it); port is the number it names, else the default.
struct HttpAddress {
  String host;  // with ":port" when the address had one
  String host_name;  // without it
  uint16_t port = 80;
  String path = "/";
  bool secure = false;
};
// False for an empty address or host, or a port that is not a number from
// 1 to 65535.
bool ParseHttpAddress(std::string_view address, HttpAddress& out);

// The request text: the method, the path, "Host:", the fixed user agent
// unless the extra-header text carries its own, the extra-header text and
// the closing empty line.
String BuildHttpRequest(uint32_t options, const HttpAddress& address, std::string_view extra_headers);
constexpr char kHttpUserAgent[] = "User-Agent: Brindle 13.2\r\n";

// The multipart form of name and value pairs as the extra-header text of a
// POST: content type and length, the empty line, the body.
String BuildMultipartForm(const Array<std::pair<String, String>>& fields);

// Progress positions (scale 10,000).
constexpr int kHttpProgressScale = 10000;
constexpr int kHttpProgressConnecting = 0;
constexpr int kHttpProgressQuerying = 500;
constexpr int kHttpProgressStatus = 750;
constexpr int kHttpProgressHeaders = 1000;
constexpr int kHttpProgressBody = 1250;
// The body's position: the share received of the announced length, or,
// without one, of the elapsed part of the idle limit; in 64 bits, so that a
// length beyond 4 GiB neither overflows nor divides by zero.
int HttpBodyProgress(uint64_t received, bool length_known, uint64_t length, uint64_t idle_elapsed_ms,
                     uint64_t idle_limit_ms);

// Incremental parser of one response (interim 1xx answers before it are
// skipped; 101, 204, 304 and the answer to a HEAD have no body). Feed()
// takes the bytes in any pieces;
// it answers 0 while more are wanted, kHttpDone when the response is
// complete (the rest of the piece is left unread), or an error code.
// The body is what remains after chunk framing; a body that runs until the
// connection closes ends with Finish().
class HttpResponseParser {
 public:
  static constexpr int kDone = 1;
  // head_request: a HEAD answer has no body.
  explicit HttpResponseParser(bool head_request = false) : head_request_(head_request) {}

  int Feed(const char* data, size_t length, size_t* used = nullptr);
  // The connection ended (cleanly or with a reset). kDone when the body was
  // read to the end of the connection, else kHttpResetInRead for an open
  // line or length-limited body.
  int Finish();

  enum class Phase { kStatus, kHeaders, kChunkSize, kChunkData, kChunkEnd, kTrailer, kLength, kUntilClose, kDone };
  Phase phase() const { return phase_; }
  bool in_body() const { return phase_ >= Phase::kChunkSize && phase_ < Phase::kDone; }
  int status() const { return status_; }
  const List<String, String>& headers() const { return headers_; }
  const String* Header(std::string_view lower_name) const;
  const String& body() const { return body_; }
  // Whether the caller keeps the body (otherwise it is counted, not kept).
  void set_keep_body(bool keep) { keep_body_ = keep; }
  uint64_t body_received() const { return body_received_; }
  bool length_known() const { return length_known_; }
  uint64_t content_length() const { return content_length_; }

  // Lower-cased type, subtype and charset of "content-type".
  String content_type, content_subtype, charset;

 private:
  int TakeLine(const char* data, size_t length, size_t& pos, bool& complete);
  int EndOfHeaders();
  int BodyBytes(const char* data, size_t n);

  bool head_request_;
  bool keep_body_ = true;
  Phase phase_ = Phase::kStatus;
  String line_;
  int status_ = 0;
  List<String, String> headers_;
  int header_count_ = 0;
  String body_;
  uint64_t body_received_ = 0;
  bool length_known_ = false;
  uint64_t content_length_ = 0;
  uint64_t remaining_ = 0;  // of the current chunk or length-limited body
};

// Unsigned 64-bit numbers of the answer; false on anything but digits, on
// an empty text and on overflow. Chunk sizes are hexadecimal (an extension
// after ";" is ignored), lengths decimal.
bool ParseHttpDecimal(std::string_view text, uint64_t& value);
bool ParseHttpChunkSize(std::string_view line, uint64_t& value);

// Redirects. Whether a status redirects under the options, and the next
// address from the current one and the "location" header: a location with
// "/" replaces the address (joined to the current host when it begins with
// "/"); one without replaces the last path segment.
bool IsFollowedRedirect(int status, uint32_t options);
String RedirectAddress(std::string_view current, std::string_view location);
// A POST is redirected only to the same host and port (the form is not
// handed to anyone else); false otherwise.
bool SameOrigin(const HttpAddress& a, const HttpAddress& b);

}  // namespace orv
