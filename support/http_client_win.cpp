// The HTTP client's sockets on Windows: Winsock, IPv4, every wait bounded.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "support/http_client.h"

namespace orv {

namespace {

SOCKET AsSocket(intptr_t s) { return static_cast<SOCKET>(s); }

// Waits until the socket is readable (or writable); false on time-out.
bool WaitFor(SOCKET s, bool write, uint32_t timeout_ms, bool* failed = nullptr) {
  fd_set set, errors;
  FD_ZERO(&set);
  FD_SET(s, &set);
  FD_ZERO(&errors);
  FD_SET(s, &errors);
  timeval tv;
  // select() takes seconds and microseconds apart: 2500 ms becomes 2 s and 500000 us.
  tv.tv_sec = static_cast<long>(timeout_ms / 1000);
  tv.tv_usec = static_cast<long>((timeout_ms % 1000) * 1000);
  // Winsock ignores the first argument. It reports a failed non-blocking connect in the error set,
  // not the writable one, so that set is watched in both directions.
  int n = select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
  if (failed) *failed = n < 0 || FD_ISSET(s, &errors);
  // A socket flagged only in the error set counts here as well, so true alone does not mean ready;
  // failed tells the two apart.
  return n > 0;
}

}  // namespace

bool StartNetworkLayer() {
  // The lambda runs once, on the first call, even with several threads; a failed start is
  // remembered too and not tried again.
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

uint64_t HttpTickMs() { return GetTickCount64(); }

int HttpSocket::Connect(std::string_view host_name, uint16_t port, uint32_t timeout_ms) {
  Close();
  if (!StartNetworkLayer()) return kHttpNoSocket;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  String host(host_name);
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
    last_error_ = WSAGetLastError();
    return kHttpUnresolved;
  }
  // Copied out because freeaddrinfo() releases the list it points into.
  sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  address.sin_port = htons(port);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    last_error_ = WSAGetLastError();
    return kHttpNoSocket;
  }
  // Stored before connecting, so after a failure below the handle still belongs to the object and
  // Close() or the next Connect() releases it.
  socket_ = static_cast<intptr_t>(s);
  u_long non_blocking = 1;
  // With the socket non-blocking, connect, send and recv return at once, and WaitFor() alone sets
  // how long to wait.
  ioctlsocket(s, FIONBIO, &non_blocking);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return 0;
  last_error_ = WSAGetLastError();
  if (last_error_ != WSAEWOULDBLOCK) return kHttpNotConnected;
  bool failed = false;
  if (!WaitFor(s, true, timeout_ms, &failed) || failed) {
    int error = 0;
    int size = sizeof error;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    // No pending error means that the wait ran out.
    last_error_ = error ? error : WSAETIMEDOUT;
    return kHttpNotConnected;
  }
  int error = 0;
  int size = sizeof error;
  getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
  if (error) {
    last_error_ = error;
    return kHttpNotConnected;
  }
  return 0;
}

int HttpSocket::SendAll(const char* data, size_t length, uint32_t timeout_ms) {
  // One deadline for the whole buffer, not a fresh time-out for each piece.
  uint64_t end = HttpTickMs() + timeout_ms;
  while (length > 0) {
    int n = send(AsSocket(socket_), data, static_cast<int>(length > 65536 ? 65536 : length), 0);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    last_error_ = WSAGetLastError();
    uint64_t now = HttpTickMs();
    // The test of now also keeps end - now from wrapping below zero.
    if (last_error_ != WSAEWOULDBLOCK || now >= end) return kHttpSendFailed;
    WaitFor(AsSocket(socket_), true, static_cast<uint32_t>(end - now));
  }
  return 0;
}

int HttpSocket::Receive(char* buffer, size_t size, uint32_t timeout_ms) {
  bool failed = false;
  // A time-out returns 0, which is not the end of the stream. A failed wait goes on to recv(),
  // which yields the error code.
  if (!WaitFor(AsSocket(socket_), false, timeout_ms, &failed) && !failed) return 0;
  int n = recv(AsSocket(socket_), buffer, static_cast<int>(size), 0);
  if (n > 0) return n;
  if (n == 0) return -1;
  last_error_ = WSAGetLastError();
  if (last_error_ == WSAEWOULDBLOCK) return 0;
  if (last_error_ == WSAECONNRESET || last_error_ == WSAECONNABORTED) return -2;
  return -3;
}

void HttpSocket::Close() {
  if (socket_ != -1) closesocket(AsSocket(socket_));
  socket_ = -1;
}

}  // namespace orv
