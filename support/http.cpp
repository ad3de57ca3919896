/*
 * Splits addresses, writes request text and parses HTTP answers, working purely on bytes in
 * memory; the caller does the sending and receiving. The parser takes an answer in pieces of any
 * size: phase_ says what the next byte belongs to, line_ carries an unfinished line over to the
 * next piece, and remaining_ counts the bytes left in the body or chunk. Feed answers 0 while it
 * wants more, kDone at the end, or an error code. Finish must be called when the connection
 * closes, because a body without a stated length ends only there. The last functions decide
 * whether and where a redirect leads.
 */
#include "support/http.h"

namespace orv {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Also the test behind ContainsCaseless, which tries it at each position where the word still
// fits.
bool StartsCaseless(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(s[i]) != AsciiLower(prefix[i])) return false;
  return true;
}

String Lower(std::string_view s) {
  String out(s);
  for (int i = 0; i < out.length(); ++i) out.data()[i] = AsciiLower(out.data()[i]);
  return out;
}

bool ContainsCaseless(std::string_view text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (StartsCaseless(text.substr(i), word)) return true;
  return false;
}

}  // namespace

bool ParseHttpAddress(std::string_view address, HttpAddress& out) {
  out = HttpAddress();
  std::string_view rest = TrimView(address);
  if (StartsCaseless(rest, "https:")) {
    rest.remove_prefix(6);
    out.secure = true;
    out.port = 443;
  } else if (StartsCaseless(rest, "http:")) {
    rest.remove_prefix(5);
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  rest = TrimView(rest);
  size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (host.empty()) return false;
  // Keeps the port as written, since this text becomes the Host header; host_name below is the
  // part without it.
  out.host = String(host);
  out.path = slash == std::string_view::npos ? String("/") : String(rest.substr(slash));
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    uint64_t port = 0;
    // An empty port, as in "host:", fails here too, because ParseHttpDecimal refuses empty text.
    if (!ParseHttpDecimal(host.substr(colon + 1), port) || port == 0 || port > 65535) return false;
    out.port = static_cast<uint16_t>(port);
    host = host.substr(0, colon);
    if (host.empty()) return false;
  }
  out.host_name = String(host);
  return true;
}

// POST wins if both method bits are set. The extra headers are inserted as they stand, so their
// lines must bring their own CR LF.
String BuildHttpRequest(uint32_t options, const HttpAddress& address, std::string_view extra_headers) {
  String request((options & kHttpPost) ? "POST " : (options & kHttpHead) ? "HEAD " : "GET ");
  request.Append(address.path);
  request.Append(" HTTP/1.1\r\nHost: ");
  request.Append(address.host);
  request.Append("\r\n");
  if (!ContainsCaseless(extra_headers, "User-Agent:")) request.Append(kHttpUserAgent);
  request.Append(extra_headers);
  // The form's extra-header text already ends with its body after the
  // empty line; any other text gets the empty line that ends the headers.
  if (!(options & kHttpPost)) request.Append("\r\n");
  return request;
}

// The result is meant as the extra_headers of a POST request: two header lines, the empty line,
// then the body. The body is built first because Content-Length must state its size, without the
// headers. With no fields it is just the closing boundary line, 12 bytes.
String BuildMultipartForm(const Array<std::pair<String, String>>& fields) {
  String body;
  for (const auto& field : fields) {
    body.Append("--AaB03x\r\nContent-Disposition: form-data; name=\"");
    body.Append(field.first);
    body.Append("\"\r\n\r\n");
    body.Append(field.second);
    body.Append("\r\n");
  }
  body.Append("--AaB03x--\r\n");
  String form("Content-Type: multipart/form-data; boundary=AaB03x\r\n");
  form.AppendFormat("Content-Length: %d\r\n\r\n", body.length());
  form.Append(body);
  return form;
}

// Maps the body's share of the work onto the range from kHttpProgressBody to kHttpProgressScale.
// With a known length it follows the bytes received; otherwise it follows the idle time against
// its limit, and without a limit it stays at the start of the range.
int HttpBodyProgress(uint64_t received, bool length_known, uint64_t length, uint64_t idle_elapsed_ms,
                     uint64_t idle_limit_ms) {
  constexpr uint64_t span = kHttpProgressScale - kHttpProgressBody;
  uint64_t part = 0;
  if (length_known) {
    if (length == 0 || received >= length) return kHttpProgressScale;
    // received < length, so the quotient stays below span; the division
    // comes first where the product could overflow.
    part = length > UINT64_MAX / span ? received / (length / span) : received * span / length;
  } else if (idle_limit_ms > 0) {
    part = idle_elapsed_ms >= idle_limit_ms ? span : idle_elapsed_ms * span / idle_limit_ms;
  }
  // Dividing by a rounded-down length / span can raise the result above the exact share; the clamp
  // keeps the sum within kHttpProgressScale.
  if (part > span) part = span;
  return kHttpProgressBody + static_cast<int>(part);
}

// Takes digits only, with blanks allowed around them: no sign, no empty text. value is written
// only on success.
bool ParseHttpDecimal(std::string_view text, uint64_t& value) {
  text = TrimView(text);
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. After 1844674407370955161 a final 5 gives
    // exactly UINT64_MAX and passes, while a 6 makes the bound one smaller and is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// Reads the hexadecimal size and ignores any extension after a semicolon: "1A;x=y" gives 26.
bool ParseHttpChunkSize(std::string_view line, uint64_t& value) {
  size_t semicolon = line.find(';');
  std::string_view text = TrimView(line.substr(0, semicolon));
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    // A bit set in the top four would be lost by the shift, so a seventeenth significant digit is
    // refused.
    if (v > (UINT64_MAX >> 4)) return false;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  value = v;
  return true;
}

// Feed stores the names in lower case, so lower_name must be lower case to match; callers here
// test the result for null.
const String* HttpResponseParser::Header(std::string_view lower_name) const {
  return headers_.Lookup(String(lower_name));
}

// Collects one line across pieces; complete once its LF has arrived (the
// line is kept without CR LF). Too long a line is a bad answer.
int HttpResponseParser::TakeLine(const char* data, size_t length, size_t& pos, bool& complete) {
  complete = false;
  const void* lf = std::memchr(data + pos, '\n', length - pos);
  size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : length;
  // Checked against what earlier pieces left in line_ as well, so a line arriving in small parts
  // cannot grow past the bound.
  if (static_cast<size_t>(line_.length()) + (end - pos) > kHttpMaxLine) return kHttpBadAnswer;
  line_.Append(data + pos, static_cast<int>(end - pos));
  pos = end;
  if (!lf) return 0;
  ++pos;
  // Done on the collected line, not on the piece, because CR and LF may arrive in different
  // pieces. A line ending in LF alone is accepted.
  line_.StripLastChar('\r');
  complete = true;
  return 0;
}

// Runs at the empty line after the headers and picks how the body ends. The order of the tests
// matters: interim answers first, then answers without a body, then chunked, which wins over
// Content-Length, and last a body that runs until the connection closes.
int HttpResponseParser::EndOfHeaders() {
  if (const String* type = Header("content-type")) {
    StringArray parts;
    type->Split(parts, ";");
    if (parts.count() > 0) {
      // A type of Text/HTML; Charset="UTF-8" is stored as "text", "html" and "utf-8".
      String main = Lower(TrimView(parts[0].view()));
      int slash = main.Find('/');
      content_type = slash < 0 ? main : String(main.view().substr(0, static_cast<size_t>(slash)));
      if (slash >= 0) content_subtype = String(main.view().substr(static_cast<size_t>(slash) + 1));
      for (int i = 1; i < parts.count(); ++i) {
        std::string_view p = TrimView(parts[i].view());
        if (StartsCaseless(p, "charset=")) {
          String value = Lower(TrimView(p.substr(8)));
          value.StripQuotes();
          charset = value;
        }
      }
    }
  }
  // An interim answer (100 Continue, say) is followed by the real one.
  if (status_ >= 100 && status_ < 200 && status_ != 101) {
    // What the interim answer brought must go, or its headers and their count would mix with those
    // of the real answer. line_ is already empty here, ready for the next status line.
    headers_.Clear();
    header_count_ = 0;
    content_type.Clear();
    content_subtype.Clear();
    charset.Clear();
    phase_ = Phase::kStatus;
    return 0;
  }
  // Answers that never carry a body, whatever their headers say.
  if (head_request_ || status_ == 101 || status_ == 204 || status_ == 304) {
    phase_ = Phase::kDone;
    return kDone;
  }
  const String* encoding = Header("transfer-encoding");
  if (encoding && ContainsCaseless(encoding->view(), "chunked")) {
    phase_ = Phase::kChunkSize;
    return 0;
  }
  if (const String* length = Header("content-length")) {
    if (!ParseHttpDecimal(length->view(), content_length_)) return kHttpBadAnswer;
    length_known_ = true;
    remaining_ = content_length_;
    // A stated length of 0 ends the answer at once; no further byte need arrive for Feed to report
    // it.
    phase_ = remaining_ ? Phase::kLength : Phase::kDone;
    return phase_ == Phase::kDone ? kDone : 0;
  }
  phase_ = Phase::kUntilClose;
  return 0;
}

// Counts the bytes even when the body is not kept; the size bound concerns only a body collected
// in memory.
int HttpResponseParser::BodyBytes(const char* data, size_t n) {
  body_received_ += n;
  if (keep_body_) {
    if (static_cast<uint64_t>(body_.length()) + n > static_cast<uint64_t>(kToEnd / 2)) return kHttpBadAnswer;
    body_.Append(data, static_cast<int>(n));
  }
  return 0;
}

// Consumes bytes until the answer ends, an error occurs or the piece is used up. A chunked body of
// "5", "hello", "0" and an empty line passes through kChunkSize, kChunkData, kChunkEnd, kChunkSize
// and kTrailer to kDone.
int HttpResponseParser::Feed(const char* data, size_t length, size_t* used) {
  size_t pos = 0;
  int result = 0;
  while (result == 0 && pos < length && phase_ != Phase::kDone) {
    bool complete = false;
    switch (phase_) {
      case Phase::kStatus:
        // An unfinished line has used up the whole piece, so this break also ends the loop; the
        // phase stays and the next piece continues the line.
        if ((result = TakeLine(data, length, pos, complete)) || !complete) break;
        {
          int space = line_.Find(' ');
          if (space < 0) { result = kHttpNoStatusLine; break; }
          std::string_view code = line_.view().substr(static_cast<size_t>(space) + 1);
          int status = 0, digits = 0;
          // Reads at most three digits after the first space: "HTTP/1.1 200 OK" gives 200. The
          // reason text is ignored.
          while (digits < static_cast<int>(code.size()) && digits < 3 && code[digits] >= '0' && code[digits] <= '9')
            status = status * 10 + (code[digits++] - '0');
          if (digits == 0) { result = kHttpNoStatusLine; break; }
          status_ = status;
          // TakeLine appends to line_, so a line that has been dealt with must be cleared before
          // the next one is collected.
          line_.Clear();
          phase_ = Phase::kHeaders;
        }
        break;
      case Phase::kHeaders:
        if ((result = TakeLine(data, length, pos, complete)) || !complete) break;
        if (line_.empty()) {
          result = EndOfHeaders();
          break;
        }
        {
          if (++header_count_ > kHttpMaxHeaders) { result = kHttpBadAnswer; break; }
          int colon = line_.Find(':');
          // A line without a colon, or with nothing before it, is skipped but still counts towards
          // kHttpMaxHeaders.
          if (colon > 0) {
            String name = Lower(TrimView(line_.view().substr(0, static_cast<size_t>(colon))));
            headers_.Insert(name, String(TrimView(line_.view().substr(static_cast<size_t>(colon) + 1))));
          }
          line_.Clear();
        }
        break;
      case Phase::kChunkSize:
        if ((result = TakeLine(data, length, pos, complete)) || !complete) break;
        if (!ParseHttpChunkSize(line_.view(), remaining_)) { result = kHttpBadAnswer; break; }
        line_.Clear();
        // A chunk of size 0 is the last one, and trailer lines follow instead of data.
        phase_ = remaining_ ? Phase::kChunkData : Phase::kTrailer;
        break;
      case Phase::kChunkData:
      case Phase::kLength: {
        uint64_t n = length - pos;
        // Never reads past the body or chunk, so what follows it in the same piece stays for the
        // next phase or for the caller.
        if (n > remaining_) n = remaining_;
        if ((result = BodyBytes(data + pos, static_cast<size_t>(n)))) break;
        pos += static_cast<size_t>(n);
        remaining_ -= n;
        if (remaining_ == 0) {
          if (phase_ == Phase::kLength) {
            phase_ = Phase::kDone;
            result = kDone;
          } else {
            phase_ = Phase::kChunkEnd;
          }
        }
        break;
      }
      case Phase::kChunkEnd:
        if ((result = TakeLine(data, length, pos, complete)) || !complete) break;
        // Chunk data is followed by a bare line end; anything else means that the stated size did
        // not fit the data.
        if (!line_.empty()) { result = kHttpBadAnswer; break; }
        phase_ = Phase::kChunkSize;
        break;
      case Phase::kTrailer:
        // Trailer fields after the last chunk, up to the empty line; they
        // count against the header bound.
        if ((result = TakeLine(data, length, pos, complete)) || !complete) break;
        if (line_.empty()) {
          phase_ = Phase::kDone;
          result = kDone;
        } else if (++header_count_ > kHttpMaxHeaders) {
          result = kHttpBadAnswer;
        }
        line_.Clear();
        break;
      case Phase::kUntilClose:
        // No byte can mark the end in this phase, so everything is body until Finish is called.
        result = BodyBytes(data + pos, length - pos);
        pos = length;
        break;
      case Phase::kDone:
        break;
    }
  }
  // Tells how far the answer reached; after kDone, bytes from here on do not belong to it.
  if (used) *used = pos;
  // Covers a call made after the answer had already ended: the loop does not run, yet the caller
  // still gets kDone.
  if (result == 0 && phase_ == Phase::kDone) result = kDone;
  return result;
}

// To be called when the connection has closed. That is the proper end for a body of unstated
// length; in any other unfinished phase the answer was cut short.
int HttpResponseParser::Finish() {
  if (phase_ == Phase::kDone) return kDone;
  if (phase_ == Phase::kUntilClose) {
    phase_ = Phase::kDone;
    return kDone;
  }
  return kHttpResetInRead;
}

// The two option bits switch off permanent and temporary redirects separately. Other 3xx codes,
// 300 and 304 among them, are not followed.
bool IsFollowedRedirect(int status, uint32_t options) {
  switch (status) {
    case 301:
    case 308:
      return !(options & kHttpNoPermanentRedirects);
    case 302:
    case 303:
    case 307:
      return !(options & kHttpNoTemporaryRedirects);
    default:
      return false;
  }
}

String RedirectAddress(std::string_view current, std::string_view location) {
  location = TrimView(location);
  if (location.find('/') != std::string_view::npos) {
    if (location.front() != '/') return String(location);
    HttpAddress here;
    if (!ParseHttpAddress(current, here)) return String(location);
    String next(here.secure ? "https://" : "http://");
    next.Append(here.host);
    next.Append(location);
    return next;
  }
  String next(current);
  int slash = next.FindLast('/');
  // "http://host" has no path segment yet: the name becomes the path.
  int scheme_end = next.Find("//");
  if (slash < 0 || (scheme_end >= 0 && slash <= scheme_end + 1)) {
    next.Append("/");
  } else {
    next.Truncate(slash + 1);
  }
  next.Append(location);
  return next;
}

bool SameOrigin(const HttpAddress& a, const HttpAddress& b) {
  return a.secure == b.secure && a.port == b.port && a.host_name.EqualsCaseless(b.host_name.view());
}

}  // namespace orv
