/*
 * Tries each descriptor from 3 to 4095 as an IPv4 socket and shuts down the first one whose peer
 * port and local port both match. When none matches, nothing happens.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "gateway/hang_up.h"

namespace quillfen::testgw {

void hang_up(int remote_port, int local_port) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_storage peer{};
    sockaddr_storage local{};
    socklen_t peer_length = sizeof peer;
    socklen_t local_length = sizeof local;
    // A descriptor that is not a connected socket fails one of these calls and is skipped. So is
    // an IPv6 socket.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 || peer.ss_family != AF_INET) {
      continue;
    }
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    // shutdown, not close, leaves the descriptor open, so the server's own later close still
    // refers to this socket.
    if (ntohs(p.sin_port) == remote_port && ntohs(l.sin_port) == local_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace quillfen::testgw
