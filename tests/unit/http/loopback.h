// A scripted cpp-httplib server on 127.0.0.1 for the client tests: it records every request it
// sees and lets handlers stall until the test lets them go.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http/http.h"

namespace quillfen::http::testkit {

// A client of the options, or null after a failed expectation.
inline std::shared_ptr<Client> make_client(const ClientOptions& options = {}) {
  auto client = Client::create(options);
  EXPECT_TRUE(client.has_value()) << client.error().text;
  return client ? *client : nullptr;
}

struct SeenRequest {
  std::string method;
  std::string target;  // as sent: path and raw query
  httplib::Headers headers;
  std::string body;
  int remote_port = 0;

  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string get(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Loopback {
 public:
  explicit Loopback(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                    std::string scheme = "http")
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    server_->set_keep_alive_timeout(1);
    server_->set_tcp_nodelay(true);  // no Nagle pauses between a reply's header and body writes
    // Runs once the handler is done and before the reply is written, so the body has been read
    // and a client that got its reply always finds its request recorded.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back(SeenRequest{req.method, req.target, req.headers, req.body, req.remote_port});
    });
  }

  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  ~Loopback() {
    release();
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& routes() { return *server_; }

  // Binds an ephemeral port and serves on a thread of its own; call after adding routes.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  SeenRequest last() const {
    std::lock_guard lock(mutex_);
    return seen_.empty() ? SeenRequest{} : seen_.back();
  }

  // Handlers call this to stall; returns early once the test (or teardown) releases them.
  void hold(std::chrono::milliseconds at_most = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    gate_.wait_for(lock, at_most, [this] { return released_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    gate_.notify_all();
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable gate_;
  bool released_ = false;
  std::vector<SeenRequest> seen_;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then closed again).
int unused_port();

}  // namespace quillfen::http::testkit
