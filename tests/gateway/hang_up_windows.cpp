// Winsock sockets are kernel handles, which are multiples of four.
#include <winsock2.h>

#include <cstdint>

#include "gateway/hang_up.h"

namespace quillfen::testgw {

void hang_up(int remote_port, int local_port) {
  // Tries each multiple of four from 4 up to just below 2^20 as a socket handle. A value that is
  // not a connected socket makes getpeername or getsockname fail.
  for (std::uintptr_t value = 4; value < (1u << 20); value += 4) {
    const auto s = static_cast<SOCKET>(value);
    sockaddr_storage peer{};
    sockaddr_storage local{};
    int peer_length = sizeof peer;
    int local_length = sizeof local;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 || peer.ss_family != AF_INET) {
      continue;
    }
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    // Only the first matching socket is shut down, in both directions. The handle stays open for
    // the server to close itself.
    if (ntohs(p.sin_port) == remote_port && ntohs(l.sin_port) == local_port) {
      ::shutdown(s, SD_BOTH);
      return;
    }
  }
}

}  // namespace quillfen::testgw
