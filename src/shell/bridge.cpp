/*
 * Implements Bridge: receive parses one call, routes it by the grant to the dispatcher or to a
 * registered service, and wraps the page's responder so that a reply from any thread runs on the
 * main thread. Service reports and emitted events are queued in the outbox, and a timer posted
 * through the host flushes them. Each deferred task captures the page generation of its call and
 * does nothing once a new document has replaced the page.
 */
#include "shell/bridge.h"

#include <fmt/format.h>

namespace quillfen::shell {

Bridge::Bridge(std::shared_ptr<BridgeHost> host, Grant grant, CommandFn commands)
    : host_(std::move(host)), grant_(std::move(grant)), commands_(std::move(commands)) {}

void Bridge::add_service(std::string_view name, ServiceFn fn) {
  // Registering a name again replaces its earlier handler.
  services_.insert_or_assign(std::string(name), std::move(fn));
}

void Bridge::grant_service(std::string_view name) { grant_.services.emplace(name); }

// The tasks below hold the bridge weakly: a task waiting in the main loop must not keep alive
// the bridge whose host holds that task.
std::function<void(Reply)> Bridge::replier(Responder respond) {
  // Commands reply from their worker thread; the page may only be touched on the main thread.
  auto target = std::make_shared<const Responder>(std::move(respond));
  // The generation is read now, on the main thread inside receive, and compared again when the
  // posted task runs; a reload in between drops the reply.
  return [host = host_, bridge = weak_from_this(), target, page = host_->page_generation()](Reply reply) {
    host->post([host, bridge, target, page, reply = std::move(reply)] {
      auto self = bridge.lock();
      if (!self || host->page_generation() != page) return;
      // What was sent before the reply reaches the page before it.
      self->flush(false);
      (*target)(reply);
    });
  };
}

void Bridge::schedule(std::optional<Outbox::Clock::duration> delay) {
  // When the outbox returns no delay, no timer is posted.
  if (!delay) return;
  host_->post_after(*delay, [bridge = weak_from_this()] {
    if (auto self = bridge.lock()) self->flush(true);
  });
}

void Bridge::flush(bool due) {
  const auto page = host_->page_generation();
  const auto now = Outbox::Clock::now();
  // The timer passes true and takes only due items; replier passes false to use take before a
  // reply.
  const auto items = due ? outbox_.take_due(page, now) : outbox_.take(page, now);
  if (!items.empty()) host_->deliver(items);
}

bool Bridge::receive(std::string_view message, Responder respond) {
  auto parsed = jsonx::parse(message);
  // Text that is not JSON, a non-object, or a missing or non-integer id returns false, leaving
  // respond unused.
  if (!parsed || !parsed->is_object()) return false;
  const json* id_value = jsonx::member(*parsed, "id");
  const auto id = id_value != nullptr ? jsonx::as_i64(*id_value) : std::nullopt;
  if (!id) return false;

  auto reply = replier(std::move(respond));
  const std::string* name = jsonx::string_member(*parsed, "cmd");
  // From here every path returns true after either calling reply or handing it to a command or
  // service.
  if (name == nullptr) {
    reply(Reply{false, jsonx::dump(json("invalid call: `cmd` must be a command name"))});
    return true;
  }
  const json* args_value = jsonx::member(*parsed, "args");
  // Absent or null args become an empty object; any other value, a non-object included, is passed
  // on as is.
  json args = args_value == nullptr || args_value->is_null() ? json::object() : *args_value;

  switch (route(grant_, *name)) {
    case Route::Command:
      // A granted name that no dispatcher is set for, or that the dispatcher declines, falls
      // through to the not-found reply.
      if (commands_ && commands_(Call{*name, std::move(args), reply})) return true;
      [[fallthrough]];
    case Route::NotFound: reply(Reply{false, jsonx::dump(json(not_found_text(*name)))}); return true;
    case Route::Service:
      if (auto it = services_.find(*name); it != services_.end()) {
        // Reports carry the call's id and its page generation; each is queued and schedules a
        // flush only when the outbox returns a delay.
        auto report = [bridge = weak_from_this(), id = *id, page = host_->page_generation()](const ojson& value) {
          if (auto self = bridge.lock()) {
            self->schedule(self->outbox_.add_report(page, id, jsonx::dump(value), Outbox::Clock::now()));
          }
        };
        it->second(ServiceCall{std::move(args), std::move(reply), std::move(report)});
        return true;
      }
      // A granted service name with no registered handler is answered as not allowed.
      [[fallthrough]];
    case Route::Refused: reply(Reply{false, jsonx::dump(json(not_allowed_text(*name)))}); return true;
  }
  return true;
}

void Bridge::emit(std::string_view event, std::string payload_json) {
  // The step is the payload's `phase`, as the install progress names it.
  std::string step;
  // A payload that is not a JSON object, or whose phase is not a string, gets an empty step.
  if (auto payload = jsonx::parse(payload_json); payload && payload->is_object()) {
    if (const std::string* phase = jsonx::string_member(*payload, "phase")) step = *phase;
  }
  schedule(outbox_.add_event(event, step, std::move(payload_json), Outbox::Clock::now()));
}

std::string reply_body(const Reply& reply) {
  // An empty json becomes null, so the body is always a two-element array such as [true,null] or
  // [false,"text"], which the script reads as [ok, value].
  return fmt::format("[{},{}]", reply.ok ? "true" : "false", reply.json.empty() ? "null" : reply.json);
}

bool is_call_request(std::string_view method, std::optional<std::string_view> origin,
                     std::optional<std::string_view> marker, std::string_view page_origin) {
  // A missing Origin is accepted, a present one must equal page_origin exactly, and the marker
  // only has to be present, with any value.
  return method == "POST" && marker.has_value() && (!origin || *origin == page_origin);
}

std::string ipc_script(std::string_view call_url) {
  // In the script, invoke numbers calls from 1, keeps each onProgress callback until its call
  // settles, and rejects with the status text when the reply is not ok; __report hands a value to
  // that callback and __deliver hands an event to every listener, logging a listener's error
  // without stopping the rest.
  static constexpr std::string_view kScript = R"JS((() => {
  if (window.__LARCHMERE_IPC__) return;
  // Taken before any script of the page runs, which might replace them.
  const send = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const url = @URL@;
  const marker = @MARKER@;
  const progress = new Map();
  const listeners = new Map();
  let nextId = 1;
  const text = (e) => String(e && e.message ? e.message : e);
  const hidden = (value) => ({ value, enumerable: false, writable: false, configurable: false });
  const ipc = {};
  Object.defineProperties(ipc, {
    invoke: hidden((cmd, args, onProgress) => {
      const id = nextId++;
      let body;
      try {
        body = stringify({ id, cmd, args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject(text(e));
      }
      if (onProgress) progress.set(id, onProgress);
      return send(url, { method: 'POST', headers: { [marker]: '1' }, body })
        .then((r) => (r.ok ? r.json() : Promise.reject(r.status + ' ' + r.statusText)))
        .then(
          ([ok, value]) => {
            progress.delete(id);
            if (ok) return value;
            throw value;
          },
          (e) => {
            progress.delete(id);
            throw text(e);
          },
        );
    }),
    listen: hidden((event, callback) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (payload) => callback({ event, payload });
      set.add(entry);
      return Promise.resolve(() => { set.delete(entry); });
    }),
    __report: hidden((id, value) => {
      const onProgress = progress.get(id);
      if (!onProgress) return;
      try { onProgress(value); } catch (e) { console.error(e); }
    }),
    __deliver: hidden((event, payload) => {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of [...set]) {
        try { entry(payload); } catch (e) { console.error(e); }
      }
    }),
  });
  Object.freeze(ipc);
  Object.defineProperty(window, '__LARCHMERE_IPC__', { value: ipc, enumerable: false, writable: false, configurable: false });
})();)JS";
  std::string script(kScript);
  auto put = [&](std::string_view name, std::string_view value) {
    // Each placeholder's first occurrence becomes the value as a JSON string literal, so quotes
    // and backslashes in it stay inside the string.
    script.replace(script.find(name), name.size(), jsonx::dump(json(std::string(value))));
  };
  put("@URL@", call_url);
  put("@MARKER@", kCallMarker);
  return script;
}

}  // namespace quillfen::shell
