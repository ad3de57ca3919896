// libFuzzer target for the HTTP response parser: the answer of a hostile
// server, fed in pieces whose sizes the input chooses.
//
// Input: one byte of options (bit 0: a HEAD request; the other bits pick
// the piece size), then the answer. Besides "no crash, no hang, no leak":
//   - the parser never takes more than it was given;
//   - it ends in one of its results, and a body never outgrows what was fed;
//   - the same answer in one piece gives the same result, status and body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/http.h"

namespace {

struct Outcome {
  int result;
  int status;
  orv::String body;
};

Outcome Parse(const uint8_t* data, size_t size, bool head, size_t piece) {
  orv::HttpResponseParser p(head);
  int result = 0;
  size_t pos = 0;
  while (pos < size && result == 0) {
    size_t n = piece < size - pos ? piece : size - pos;
    size_t used = 0;
    result = p.Feed(reinterpret_cast<const char*>(data) + pos, n, &used);
    if (used > n) std::abort();
    pos += used;
    if (result == 0 && used != n) std::abort();  // wants more, so it took everything
  }
  if (result == 0) result = p.Finish();
  if (p.body().length() > static_cast<int>(size)) std::abort();
  return {result, p.status(), p.body()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool head = data[0] & 1;
  size_t piece = 1 + (data[0] >> 1);
  Outcome pieces = Parse(data + 1, size - 1, head, piece);
  Outcome whole = Parse(data + 1, size - 1, head, size);
  if (pieces.result != whole.result || pieces.status != whole.status || !(pieces.body == whole.body)) std::abort();
  if (whole.result != orv::HttpResponseParser::kDone && (whole.result < 1001 || whole.result > 1014)) std::abort();
  return 0;
}
