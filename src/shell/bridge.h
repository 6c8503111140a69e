// The page bridge without the web view: calls arrive as JSON {id, cmd, args}, are checked against
// the grant and go to the dispatcher or to a shell service; each reply goes back to the request
// that carried its call, and progress reports and events go to the page in one script per frame,
// always on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "shell/grant.h"
#include "shell/outbox.h"
#include "support/json.h"

namespace quillfen::shell {

// The window's side of the bridge.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // Run `task` on the main thread, at once or once `delay` has passed; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  virtual void post_after(std::chrono::steady_clock::duration delay, std::function<void()> task) = 0;
  // Main thread only: hands the page these events and reports, in this order, in one go (one
  // script, see page_script).
  virtual void deliver(const std::vector<Outbox::Item>& items) = 0;
  // Main thread: changes whenever a new document replaces the page. Calls belong to the document
  // that made them; a reload starts its ids afresh, so a late answer must not reach the new one.
  virtual std::uint64_t page_generation() const = 0;
};

// Answers the request that carried one call; called once, on the main thread.
using Responder = std::function<void(const Reply&)>;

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

  // Main thread: the body of one call request from the page. False, with `respond` unused, when
  // it is not a call object, as there is no call to answer.
  bool receive(std::string_view message, Responder respond);

  // Any thread: delivers an event to the page on the main thread. Of a run of events of one name
  // and one `phase` that arrive within a frame only the last reaches the page (see Outbox).
  void emit(std::string_view event, std::string payload_json);

 private:
  std::function<void(Reply)> replier(Responder respond);
  void schedule(std::optional<Outbox::Clock::duration> delay);
  // Main thread: hands the page what waits in the outbox.
  void flush(bool due);

  std::shared_ptr<BridgeHost> host_;
  Grant grant_;
  CommandFn commands_;
  std::map<std::string, ServiceFn, std::less<>> services_;
  Outbox outbox_;
};

// The script that defines window.__LARCHMERE_IPC__, run in the page before any of its own; it
// sends calls to `call_url`.
std::string ipc_script(std::string_view call_url);

// Where the page sends its calls: a POST to this path of the page's own origin, with the marker
// header, whose reply body is `reply_body`.
inline constexpr std::string_view kCallPath = "/.bridge";
inline constexpr std::string_view kCallMarker = "X-Larchmere-Call";
std::string reply_body(const Reply& reply);

// Whether a request to kCallPath is a call of the page at `page_origin`: a POST made by a script
// of that page. A script of another origin sends its own Origin with the marker (a cross-origin
// request in CORS mode), or cannot send the marker at all (no-cors mode strips it); the page's own
// requests carry no Origin, or its own.
bool is_call_request(std::string_view method, std::optional<std::string_view> origin,
                     std::optional<std::string_view> marker, std::string_view page_origin);

}  // namespace quillfen::shell
