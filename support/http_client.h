// HttpRequest: one HTTP request with redirects (the portable rules are in
// support/http.h).
//
// One pass connects, sends, reads the answer and closes the connection; a
// 500 answer is asked once more; a followed redirect starts the next pass,
// at most 10 in all. A POST follows a redirect only to the same host and
// port, and a 303 turns it into a GET without the form. Every wait is
// bounded: by the idle limit while receiving and by the request's total
// deadline, when one is given, everywhere.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/br_core.h"
#include "support/http.h"

namespace orv {

// Progress callback: position 0 to 10,000 and a status text; answers true
// to cancel.
using HttpProgress = bool (*)(int position, const char* status, void* context);

struct HttpRequestSettings {
  uint32_t options = 0;            // HttpOptions
  std::string_view extra_headers;  // inserted after the fixed headers; a POST's form with its body
  HttpProgress progress = nullptr;
  void* progress_context = nullptr;
  uint32_t idle_limit_ms = kHttpIdleLimitMs;
  uint32_t deadline_ms = 0;  // total time of the request; 0: none
};

// Answers the final HTTP status or a result code; the body of the last
// answer goes to body when given (text in UTF-8 converted to the ANSI code
// page).
int HttpRequest(std::string_view address, const HttpRequestSettings& settings, String* body = nullptr);
inline int HttpRequest(std::string_view address, uint32_t options, std::string_view extra_headers,
                       String* body = nullptr) {
  HttpRequestSettings settings;
  settings.options = options;
  settings.extra_headers = extra_headers;
  return HttpRequest(address, settings, body);
}

// Starts the system's network layer once per process (Winsock); true when
// it is available.
bool StartNetworkLayer();

// --- the platform's sockets (http_client_win.cpp, http_client_host.cpp) -----

// One TCP connection. Every call waits at most timeout_ms.
class HttpSocket {
 public:
  HttpSocket() = default;
  ~HttpSocket() { Close(); }
  HttpSocket(const HttpSocket&) = delete;
  HttpSocket& operator=(const HttpSocket&) = delete;

  // 0 or kHttpUnresolved, kHttpNoSocket, kHttpNotConnected.
  int Connect(std::string_view host_name, uint16_t port, uint32_t timeout_ms);
  // 0 or kHttpSendFailed.
  int SendAll(const char* data, size_t length, uint32_t timeout_ms);
  // Bytes received (> 0); 0 when nothing arrived within the time; -1 when
  // the peer closed the connection; -2 when it was reset; -3 on any other
  // error.
  int Receive(char* buffer, size_t size, uint32_t timeout_ms);
  void Close();
  int last_error() const { return last_error_; }

 private:
  intptr_t socket_ = -1;
  int last_error_ = 0;
};

// Milliseconds of a monotonic clock.
uint64_t HttpTickMs();

}  // namespace orv
