#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quillfen::testing {

// Binding port 0 lets the system choose; close releases the port again, so a later listener may
// still take it.
int unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

RawServer::RawServer(std::optional<std::string> reply) : reply_(std::move(reply)) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) throw std::runtime_error("raw server: no socket");
  listener_ = listener;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(listener);
    throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
  ::close(static_cast<int>(listener_));
  for (const auto fd : open_) ::close(static_cast<int>(fd));
}

std::size_t RawServer::connections() const {
  std::lock_guard guard(mutex_);
  return accepted_;
}

void RawServer::serve() {
  while (!stop_) {
    pollfd p{static_cast<int>(listener_), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(static_cast<int>(listener_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard guard(mutex_);
      ++accepted_;
    }
    if (!reply_) {
      std::lock_guard guard(mutex_);
      open_.push_back(fd);
      continue;
    }
    // The request's header block (bounded), then the scripted bytes, then the end.
    std::string head;
    char buffer[4096];
    // At most 250 polls of 20 ms, about five seconds idle; the bytes read are only drained, never
    // inspected, and a closed or failed read ends the wait early.
    for (int waits = 0; waits < 250 && head.find("\r\n\r\n") == std::string::npos && !stop_; ++waits) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view rest = *reply_;
    while (!rest.empty()) {
      // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
      // process; partial sends loop until every byte is out.
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

}  // namespace quillfen::testing
