// Winsock.
#include <winsock2.h>

#include <stdexcept>

#include "support/raw_server.h"

namespace quillfen::testing {
namespace {

// Winsock wants to be started once per process before any socket.
void start_winsock() {
  // The lambda runs once per process, as a thread-safe static initializer; a failed start is
  // remembered, so every later call throws instead of retrying.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("raw server: Winsock does not start");
}

// The header stores sockets as std::intptr_t, which can hold a SOCKET handle; this turns the
// stored value back into one.
SOCKET as_socket(std::intptr_t s) { return static_cast<SOCKET>(s); }

// sin_port stays 0 from value-initialization, so bind lets the system choose the port, which
// getsockname then reports.
sockaddr_in loopback_any_port() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

// The port is free only until closesocket returns it; nothing reserves it for the caller, so
// another socket may take it first.
int unused_loopback_port() {
  start_winsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in addr = loopback_any_port();
  int length = sizeof addr;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::closesocket(s);
  return port;
}

RawServer::RawServer(std::optional<std::string> reply) : reply_(std::move(reply)) {
  start_winsock();
  // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes started by tests from inheriting the
  // listener.
  const SOCKET listener = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (listener == INVALID_SOCKET) throw std::runtime_error("raw server: no socket");
  sockaddr_in addr = loopback_any_port();
  int length = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::closesocket(listener);
    throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
  }
  listener_ = static_cast<std::intptr_t>(listener);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  // The thread must end before the sockets close: serve() polls the listener and appends to open_
  // until it sees stop_, within about one 20 ms poll plus any reply in progress.
  stop_ = true;
  thread_.join();
  ::closesocket(as_socket(listener_));
  for (const auto s : open_) ::closesocket(as_socket(s));
}

std::size_t RawServer::connections() const {
  std::lock_guard guard(mutex_);
  return accepted_;
}

void RawServer::serve() {
  while (!stop_) {
    WSAPOLLFD p{as_socket(listener_), POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, 20) <= 0) continue;
    const SOCKET s = ::accept(as_socket(listener_), nullptr, nullptr);
    if (s == INVALID_SOCKET) continue;
    {
      std::lock_guard guard(mutex_);
      ++accepted_;
    }
    if (!reply_) {
      std::lock_guard guard(mutex_);
      open_.push_back(static_cast<std::intptr_t>(s));
      continue;
    }
    // The request's header block (bounded), then the scripted bytes, then the end.
    std::string head;
    char buffer[4096];
    // Reads stop at the blank line ending the headers, after 250 polls of 20 ms, when stopping, or
    // when the client closes or errors; the bytes are drained, not parsed.
    for (int waits = 0; waits < 250 && head.find("\r\n\r\n") == std::string::npos && !stop_; ++waits) {
      WSAPOLLFD q{s, POLLRDNORM, 0};
      if (::WSAPoll(&q, 1, 20) <= 0) continue;
      const int n = ::recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view rest = *reply_;
    while (!rest.empty()) {
      // Windows raises no SIGPIPE when the client has gone, so no flag is passed; a failed send
      // just ends the reply.
      const int n = ::send(s, rest.data(), static_cast<int>(rest.size()), 0);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(s, SD_BOTH);
    ::closesocket(s);
  }
}

}  // namespace quillfen::testing
