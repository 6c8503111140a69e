// A bare TCP server on 127.0.0.1 for replies that no HTTP library will write: a reply written
// byte for byte (a broken Content-Length, say), or no reply at all while the connection stays open.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::testing {

class RawServer {
 public:
  // Each connection gets `reply` once the request's header block has arrived and is then closed;
  // nullopt: each connection is accepted and left without a byte until the server stops.
  explicit RawServer(std::optional<std::string> reply);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t connections() const;

 private:
  void serve();

  std::optional<std::string> reply_;
  std::intptr_t listener_ = -1;  // the system's socket
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::intptr_t> open_;  // connections kept silent
  std::size_t accepted_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on at the moment of the call (0 when none could be had).
int unused_loopback_port();

}  // namespace quillfen::testing
