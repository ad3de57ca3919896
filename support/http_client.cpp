/*
 * Carries out a request as a series of passes, each with its own socket and a new parser that is
 * fed whatever arrives until it reports completion or an error. HttpRequest decides between passes
 * whether to ask again, follow a redirect or stop, and changes only its own copies of the options
 * and extra headers. The start tick is taken once, so every pass draws on the same deadline, while
 * the idle time is measured afresh in each one.
 */
#include "support/http_client.h"

namespace orv {

namespace {

constexpr uint32_t kConnectLimitMs = 20000;
constexpr uint32_t kSendLimitMs = 30000;

class Pass {
 public:
  Pass(const HttpRequestSettings& settings, uint64_t start) : settings_(settings), start_(start) {}

  bool Report(int position, const char* status) {
    return settings_.progress && settings_.progress(position, status, settings_.progress_context);
  }

  // Time left before the deadline, capped at limit; 0 when it has passed.
  uint32_t Left(uint32_t limit) const {
    if (!settings_.deadline_ms) return limit;
    uint64_t used = HttpTickMs() - start_;
    if (used >= settings_.deadline_ms) return 0;
    // At least 1 here, so 0 stays reserved for a passed deadline. With a deadline of 30000 and
    // 15000 used, a limit of 20000 becomes 15000 and one of 10000 stays.
    uint64_t left = settings_.deadline_ms - used;
    return left < limit ? static_cast<uint32_t>(left) : limit;
  }

  // One connection, one request, one answer into parser.
  int Run(const HttpAddress& address, uint32_t options, std::string_view extra_headers, HttpResponseParser& parser) {
    if (Report(kHttpProgressConnecting, "Connecting...")) return kHttpCancelled;
    HttpSocket socket;
    uint32_t limit = Left(kConnectLimitMs);
    if (!limit) return kHttpDeadline;
    if (int error = socket.Connect(address.host_name.view(), address.port, limit)) {
      // Connect cannot tell a dead peer from a wait cut short by the deadline; Left(1) is 0 only
      // in the second case.
      return (error == kHttpNotConnected && !Left(1)) ? kHttpDeadline : error;
    }
    if (Report(kHttpProgressQuerying, "Querying...")) return kHttpCancelled;
    String request = BuildHttpRequest(options, address, extra_headers);
    if (!(limit = Left(kSendLimitMs))) return kHttpDeadline;
    if (socket.SendAll(request.c_str(), static_cast<size_t>(request.length()), limit)) return kHttpSendFailed;
    if (Report(kHttpProgressStatus, "Receiving status...")) return kHttpCancelled;

    char buffer[kHttpReadPiece];
    uint64_t last_data = HttpTickMs();
    bool headers_reported = false, body_reported = false;
    for (;;) {
      uint64_t now = HttpTickMs();
      uint64_t idle = now - last_data;
      // Tested before the subtraction below, which therefore gives at least 1, and a zero wait can
      // only mean the deadline. After 45000 ms of silence under a 60000 limit, 15000 remain.
      if (idle >= settings_.idle_limit_ms) return kHttpIdle;
      uint32_t wait = Left(static_cast<uint32_t>(settings_.idle_limit_ms - idle));
      if (!wait) return kHttpDeadline;
      int got = socket.Receive(buffer, sizeof buffer, wait);
      int result = 0;
      if (got > 0) {
        last_data = HttpTickMs();
        result = parser.Feed(buffer, static_cast<size_t>(got));
      } else if (got == 0) {
        continue;  // the loop head decides between idle, deadline and more
      } else if (got == -1 || got == -2) {
        // A close and a reset both go to the parser, since only it knows whether the body was
        // meant to run until the connection ends.
        result = parser.Finish();
      } else {
        return kHttpReceiveError;
      }
      // An answer completed by this piece returns before the reports below, so a short one may
      // never show the header and body positions.
      if (result == HttpResponseParser::kDone) return 0;
      if (result) return result;
      // Progress by phase (each reported once, also when one piece held
      // several), then by the body's share.
      if (!headers_reported && parser.phase() != HttpResponseParser::Phase::kStatus) {
        headers_reported = true;
        if (Report(kHttpProgressHeaders, "Receiving headers...")) return kHttpCancelled;
      }
      if (!body_reported && parser.in_body()) {
        body_reported = true;
        if (Report(kHttpProgressBody, "Downloading...")) return kHttpCancelled;
      } else if (parser.in_body()) {
        int position = HttpBodyProgress(parser.body_received(), parser.length_known(), parser.content_length(),
                                        HttpTickMs() - start_, settings_.idle_limit_ms);
        if (Report(position, "Downloading...")) return kHttpCancelled;
      }
    }
  }

 private:
  const HttpRequestSettings& settings_;
  uint64_t start_;
};

// UTF-8 text to the ANSI code page, "?" for what it lacks.
void ConvertUtf8Body(String& body) {
  String wide;
  // The conversion goes through wide text; if either step fails, the body keeps its UTF-8 bytes.
  if (!wide.AssignNarrowToWide(body.view(), kCodePageUtf8)) return;
  String narrow;
  if (narrow.AssignWideToNarrow(wide.wview(), kCodePageAnsi)) body = std::move(narrow);
}

}  // namespace

int HttpRequest(std::string_view address, const HttpRequestSettings& settings, String* body) {
  String current(address);
  uint32_t options = settings.options;
  std::string_view extra = settings.extra_headers;
  uint64_t start = HttpTickMs();
  Pass pass(settings, start);
  int status = kHttpEmptyAddress;
  HttpAddress first;
  for (int round = 0; round < kHttpMaxPasses; ++round) {
    HttpAddress target;
    if (!ParseHttpAddress(current.view(), target)) return kHttpEmptyAddress;
    // No encryption layer: a secure address is refused rather than sent in
    // clear text.
    if (target.secure) return kHttpNotConnected;
    if (round == 0) {
      first = target;
    } else if ((options & kHttpPost) && !SameOrigin(first, target)) {
      // The comparison is with the first address, not the previous one. The caller gets the
      // redirect's own status, and body is not written.
      return status;  // the form stays with the host it was meant for
    }
    HttpResponseParser parser((options & kHttpHead) != 0);
    parser.set_keep_body(body != nullptr);
    int result = pass.Run(target, options, extra, parser);
    // The repeat sends the same request, form included, and does not use up a round. Its outcome
    // replaces the 500, whether it is an error code or a second 500.
    if (result == 0 && parser.status() == 500) {
      HttpResponseParser again((options & kHttpHead) != 0);
      again.set_keep_body(body != nullptr);
      result = pass.Run(target, options, extra, again);
      if (result == 0) parser = std::move(again);
    }
    if (result) return result;
    status = parser.status();
    const String* location = parser.Header("location");
    if (!IsFollowedRedirect(status, options) || !location || location->empty() || round + 1 == kHttpMaxPasses) {
      if (body) {
        *body = parser.body();
        if (parser.content_type.Equals("text") && parser.charset.Equals("utf-8")) ConvertUtf8Body(*body);
      }
      return status;
    }
    if (status == 303 && (options & kHttpPost)) {
      options &= ~uint32_t{kHttpPost};
      // The form travels in the extra text, so dropping it also drops any other header the caller
      // put there.
      extra = {};
    }
    current = RedirectAddress(current.view(), location->view());
  }
  return status;
}

}  // namespace orv
