// The page bridge without the web view: calls arrive as JSON {id, cmd, args}, are checked against
// the grant and go to the dispatcher or to a shell service; replies, progress reports and events
// go back through the host, always on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/command.h"
#include "shell/grant.h"
#include "support/json.h"

namespace quillfen::shell {

// The window's side of the bridge.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // Runs `task` on the main thread; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Main thread only: settles call `id` of the page, hands it a progress report, or delivers an
  // event to every listener.
  virtual void settle(std::int64_t id, const Reply& reply) = 0;
  virtual void report(std::int64_t id, const std::string& json) = 0;
  virtual void deliver(std::string_view event, const std::string& payload_json) = 0;
  // Main thread: changes whenever a new document replaces the page. Calls belong to the document
  // that made them; a reload starts its ids afresh, so a late answer must not reach the new one.
  virtual std::uint64_t page_generation() const = 0;
};

// One call of a shell service. `reply` and `report` may be used from any thread; `reply` once.
struct ServiceCall {
  json args;
  std::function<void(Reply)> reply;
  std::function<void(const ojson&)> report;

  void ok(const ojson& value) const { reply(Reply{true, jsonx::dump(value)}); }
  void fail(std::string_view text) const { reply(Reply{false, jsonx::dump(json(std::string(text)))}); }
};
using ServiceFn = std::function<void(ServiceCall)>;

// Takes a call for the dispatcher; false when no command has its name.
using CommandFn = std::function<bool(Call)>;

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(std::shared_ptr<BridgeHost> host, Grant grant, CommandFn commands);

  void add_service(std::string_view name, ServiceFn fn);
  // Widens the grant; only the automation hooks use it.
  void grant_service(std::string_view name);

  // Main thread: one message from the page's script message handler. A message that is not a
  // call object is dropped, as there is nobody to answer.
  void receive(std::string_view message);

  // Any thread: delivers an event to the page on the main thread.
  void emit(std::string_view event, std::string payload_json);

 private:
  std::function<void(Reply)> replier(std::int64_t id);

  std::shared_ptr<BridgeHost> host_;
  Grant grant_;
  CommandFn commands_;
  std::map<std::string, ServiceFn, std::less<>> services_;
};

// The script that defines window.__LARCHMERE_IPC__, run in the page before any of its own.
std::string_view ipc_script();
// What the host evaluates in the page for settle / report / deliver.
std::string settle_script(std::int64_t id, const Reply& reply);
std::string report_script(std::int64_t id, const std::string& json);
std::string deliver_script(std::string_view event, const std::string& payload_json);

// The name of the script message handler the page posts to.
inline constexpr const char* kMessageHandler = "larchmere";

}  // namespace quillfen::shell
