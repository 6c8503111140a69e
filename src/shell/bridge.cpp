#include "shell/bridge.h"

#include <fmt/format.h>

namespace quillfen::shell {

Bridge::Bridge(std::shared_ptr<BridgeHost> host, Grant grant, CommandFn commands)
    : host_(std::move(host)), grant_(std::move(grant)), commands_(std::move(commands)) {}

void Bridge::add_service(std::string_view name, ServiceFn fn) {
  services_.insert_or_assign(std::string(name), std::move(fn));
}

void Bridge::grant_service(std::string_view name) { grant_.services.emplace(name); }

std::function<void(Reply)> Bridge::replier(std::int64_t id) {
  // Commands reply from their worker thread; the page may only be touched on the main thread.
  return [host = host_, id, page = host_->page_generation()](Reply reply) {
    host->post([host, id, page, reply = std::move(reply)] {
      if (host->page_generation() == page) host->settle(id, reply);
    });
  };
}

void Bridge::receive(std::string_view message) {
  auto parsed = jsonx::parse(message);
  if (!parsed || !parsed->is_object()) return;
  const json* id_value = jsonx::member(*parsed, "id");
  const auto id = id_value != nullptr ? jsonx::as_i64(*id_value) : std::nullopt;
  if (!id) return;

  auto reply = replier(*id);
  const std::string* name = jsonx::string_member(*parsed, "cmd");
  if (name == nullptr) {
    reply(Reply{false, jsonx::dump(json("invalid call: `cmd` must be a command name"))});
    return;
  }
  const json* args_value = jsonx::member(*parsed, "args");
  json args = args_value == nullptr || args_value->is_null() ? json::object() : *args_value;

  switch (route(grant_, *name)) {
    case Route::Command:
      if (commands_ && commands_(Call{*name, std::move(args), reply})) return;
      [[fallthrough]];
    case Route::NotFound: reply(Reply{false, jsonx::dump(json(not_found_text(*name)))}); return;
    case Route::Service:
      if (auto it = services_.find(*name); it != services_.end()) {
        auto report = [host = host_, id = *id, page = host_->page_generation()](const ojson& value) {
          host->post([host, id, page, text = jsonx::dump(value)] {
            if (host->page_generation() == page) host->report(id, text);
          });
        };
        it->second(ServiceCall{std::move(args), std::move(reply), std::move(report)});
        return;
      }
      [[fallthrough]];
    case Route::Refused: reply(Reply{false, jsonx::dump(json(not_allowed_text(*name)))}); return;
  }
}

void Bridge::emit(std::string_view event, std::string payload_json) {
  host_->post(
      [host = host_, event = std::string(event), payload = std::move(payload_json)] { host->deliver(event, payload); });
}

// JSON text is a JavaScript expression, so replies and payloads are written into the scripts as
// they are; the event name goes in as a JSON string.
std::string settle_script(std::int64_t id, const Reply& reply) {
  return fmt::format("window.__LARCHMERE_IPC__.__settle({},{},{});", id, reply.ok ? "true" : "false",
                     reply.json.empty() ? "null" : reply.json);
}

std::string report_script(std::int64_t id, const std::string& json_text) {
  return fmt::format("window.__LARCHMERE_IPC__.__report({},{});", id, json_text);
}

std::string deliver_script(std::string_view event, const std::string& payload_json) {
  return fmt::format("window.__LARCHMERE_IPC__.__deliver({},{});", jsonx::dump(json(std::string(event))),
                     payload_json.empty() ? "null" : payload_json);
}

std::string_view ipc_script() {
  static constexpr std::string_view kScript = R"JS((() => {
  if (window.__LARCHMERE_IPC__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.larchmere;
  const calls = new Map();
  const listeners = new Map();
  let nextId = 1;
  const hidden = (value) => ({ value, enumerable: false, writable: false, configurable: false });
  const ipc = {};
  Object.defineProperties(ipc, {
    invoke: hidden((cmd, args, onProgress) => new Promise((resolve, reject) => {
      const id = nextId++;
      calls.set(id, { resolve, reject, onProgress });
      try {
        handler.postMessage(JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
      } catch (e) {
        calls.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    })),
    listen: hidden((event, callback) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (payload) => callback({ event, payload });
      set.add(entry);
      return Promise.resolve(() => { set.delete(entry); });
    }),
    __settle: hidden((id, ok, value) => {
      const call = calls.get(id);
      if (!call) return;
      calls.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    }),
    __report: hidden((id, value) => {
      const call = calls.get(id);
      if (call && call.onProgress) call.onProgress(value);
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
  return kScript;
}

}  // namespace quillfen::shell
