// The HTTP client's sockets in the host build (POSIX), so that the client's
// passes run in the host tests against a loopback server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "support/http_client.h"

namespace orv {

namespace {

// True when poll reports any event, errors included. A failing poll answers false with failed set,
// which lets a caller tell it from a plain timeout.
bool WaitFor(int s, short events, uint32_t timeout_ms, bool* failed = nullptr) {
  pollfd p = {s, events, 0};
  int n = poll(&p, 1, static_cast<int>(timeout_ms));
  if (failed) *failed = n < 0 || (p.revents & (POLLERR | POLLNVAL));
  return n > 0;
}

}  // namespace

bool StartNetworkLayer() { return true; }

uint64_t HttpTickMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

int HttpSocket::Connect(std::string_view host_name, uint16_t port, uint32_t timeout_ms) {
  Close();
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  String host(host_name);
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return kHttpUnresolved;
  // Copied out before the list is freed. The lookup was given no service, so the port is filled in
  // afterwards.
  sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  address.sin_port = htons(port);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    last_error_ = errno;
    return kHttpNoSocket;
  }
  // Stored before connecting, so that Close() releases the descriptor on the failure paths too.
  socket_ = s;
  // Non-blocking, so connect returns at once with EINPROGRESS and poll can bound the wait.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return 0;
  last_error_ = errno;
  if (last_error_ != EINPROGRESS) return kHttpNotConnected;
  WaitFor(s, POLLOUT, timeout_ms);
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size);
  pollfd p = {s, POLLOUT, 0};
  // SO_ERROR is 0 for a connected socket and also for one still connecting; the second poll, with
  // no wait, tells them apart, and the latter counts as timed out.
  if (error || poll(&p, 1, 0) <= 0) {
    last_error_ = error ? error : ETIMEDOUT;
    return kHttpNotConnected;
  }
  return 0;
}

int HttpSocket::SendAll(const char* data, size_t length, uint32_t timeout_ms) {
  // A fixed end, so that many partial sends share one limit instead of each starting a new one.
  uint64_t end = HttpTickMs() + timeout_ms;
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(static_cast<int>(socket_), data, length, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    last_error_ = errno;
    uint64_t now = HttpTickMs();
    if ((last_error_ != EAGAIN && last_error_ != EWOULDBLOCK) || now >= end) return kHttpSendFailed;
    WaitFor(static_cast<int>(socket_), POLLOUT, static_cast<uint32_t>(end - now));
  }
  return 0;
}

int HttpSocket::Receive(char* buffer, size_t size, uint32_t timeout_ms) {
  bool failed = false;
  // After a failure recv is still called, because it delivers the error code that separates a
  // reset from the rest.
  if (!WaitFor(static_cast<int>(socket_), POLLIN, timeout_ms, &failed) && !failed) return 0;
  ssize_t n = recv(static_cast<int>(socket_), buffer, size, 0);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) return -1;
  last_error_ = errno;
  if (last_error_ == EAGAIN || last_error_ == EWOULDBLOCK) return 0;
  if (last_error_ == ECONNRESET) return -2;
  return -3;
}

void HttpSocket::Close() {
  if (socket_ != -1) close(static_cast<int>(socket_));
  // Marks the socket as closed, so a later Close() or the destructor does not close a reused
  // descriptor.
  socket_ = -1;
}

}  // namespace orv
