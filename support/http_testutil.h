// A loopback HTTP server for tests: listens on 127.0.0.1 only (a free port),
// records every request it receives (a request that is not HTTP, such as a
// TLS client hello, as its first bytes) and answers each connection with the
// next scripted answer. An answer is a list of steps: bytes to send, a
// pause, or the end of the connection (closed, or reset). The server's
// thread ends when the server goes out of scope, at the latest after its
// lifetime limit, so that a test that goes wrong cannot hang.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace orv::testing {

struct ServerStep {
  enum Kind { kSend, kPause, kReset } kind = kSend;
  std::string bytes;
  int pause_ms = 0;
};
inline ServerStep Send(std::string bytes) { return {ServerStep::kSend, std::move(bytes), 0}; }
inline ServerStep Pause(int ms) { return {ServerStep::kPause, {}, ms}; }
inline ServerStep Reset() { return {ServerStep::kReset, {}, 0}; }
using ServerAnswer = std::vector<ServerStep>;

// A complete answer with a Content-Length.
inline ServerAnswer Answer(int status, const std::string& body, const std::string& headers = "") {
  return {Send("HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body)};
}

class LoopbackHttpServer {
 public:
  // Answers are used in order, one per connection; the last one repeats.
  explicit LoopbackHttpServer(std::vector<ServerAnswer> answers, int lifetime_ms = 60000)
      : answers_(std::move(answers)), lifetime_ms_(lifetime_ms) {
    StartNetworkLayer();
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    CloseSocket(listener_);
  }

  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // Every request received so far, whole (request line, headers, body).
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Waits until n requests have arrived (at most timeout_ms).
  bool WaitForRequests(size_t n, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (Requests().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Requests().size() >= n;
  }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  static void CloseSocket(Socket s) { closesocket(s); }
  static bool Readable(Socket s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = {ms / 1000, (ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &tv) > 0;
  }
#else
  using Socket = int;
  using socklen_t = ::socklen_t;
  static void CloseSocket(Socket s) { close(s); }
  static bool Readable(Socket s, int ms) {
    pollfd p = {s, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }
#endif

  bool Stopping() const {
    return stop_ || std::chrono::steady_clock::now() - started_ > std::chrono::milliseconds(lifetime_ms_);
  }

  void Serve() {
    size_t next = 0;
    while (!Stopping()) {
      if (!Readable(listener_, 20)) continue;
      Socket client = accept(listener_, nullptr, nullptr);
      if (client == static_cast<Socket>(-1)) continue;
      std::string request = ReadRequest(client);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      const ServerAnswer& answer = answers_[next < answers_.size() ? next : answers_.size() - 1];
      ++next;
      bool reset = false;
      for (const ServerStep& step : answer) {
        if (Stopping()) break;
        if (step.kind == ServerStep::kSend) {
          send(client, step.bytes.data(), static_cast<int>(step.bytes.size()), 0);
        } else if (step.kind == ServerStep::kPause) {
          auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.pause_ms);
          while (!Stopping() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
          reset = true;
        }
      }
      if (reset) {
        linger l = {1, 0};  // an abortive close: the peer sees a reset
        setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
      }
      CloseSocket(client);
    }
  }

  // The request's head and, when it announces one, its body.
  std::string ReadRequest(Socket client) {
    std::string data;
    char buffer[4096];
    size_t want = std::string::npos;
    while (!Stopping() && (want == std::string::npos || data.size() < want)) {
      if (!Readable(client, 20)) continue;
      int n = static_cast<int>(recv(client, buffer, sizeof buffer, 0));
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      // Not HTTP (a TLS client hello, say): answered as it is.
      if (!((data[0] >= 'A' && data[0] <= 'Z') || (data[0] >= 'a' && data[0] <= 'z'))) break;
      size_t end = data.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        want = end + 4;
        size_t at = data.find("Content-Length: ");
        if (at != std::string::npos && at < end) want += std::stoul(data.substr(at + 16));
      }
    }
    return data;
  }

  std::vector<ServerAnswer> answers_;
  int lifetime_ms_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  Socket listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace orv::testing
