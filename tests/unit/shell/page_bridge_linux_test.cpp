// The bridge's page side, run in JavaScriptCore without a window: the script the shell puts into
// the page, against a stand-in for fetch, and the scripts that hand the page events and reports.
#include <jsc/jsc.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "shell/outbox.h"

// The leak checker cannot see into the engine's own heap, so the engine's allocations that only
// its heap points to read as leaks; they are the engine's, not ours.
// The sanitizer runtime looks the hook up by this reserved name.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace quillfen::shell {
namespace {

constexpr std::string_view kUrl = "larchmere://app/.bridge";

// A window with a fetch that keeps each request until the test answers it.
constexpr std::string_view kWindow = R"JS(
var window = globalThis;
var requests = [];
window.fetch = (url, init) => new Promise((resolve, reject) => requests.push({ url, init, resolve, reject }));
function answer(i, status, body) {
  requests[i].resolve({ ok: status === 200, status, statusText: status === 200 ? 'OK' : 'Forbidden',
                        json: () => Promise.resolve(JSON.parse(body)) });
}
var outcomes = [];
function track(promise) { promise.then((ok) => outcomes.push({ ok }), (err) => outcomes.push({ err })); }
)JS";

// One engine for every test, kept to the end: its teardown runs libstdc++ code of ours on the
// engine's objects, which the sanitizer build mistakes for a wrong type.
JSCContext* new_context() {
  static JSCVirtualMachine* const engine = jsc_virtual_machine_new();
  return jsc_context_new_with_virtual_machine(engine);
}

class PageBridgeTest : public ::testing::Test {
 protected:
  PageBridgeTest() {
    run(std::string(kWindow));
    run(ipc_script(kUrl));
    run("var ipc = window.__LARCHMERE_IPC__;");
  }
  ~PageBridgeTest() override { g_object_unref(context_); }

  // Runs `script` (and the promise jobs it leaves); returns its value as JSON text.
  std::string run(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size()));
    if (JSCException* e = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(e) << "\n" << script;
      jsc_context_clear_exception(context_);
    }
    std::string out;
    if (char* text = jsc_value_to_json(value, 0)) {
      out = text;
      g_free(text);
    }
    g_object_unref(value);
    return out;
  }

  JSCContext* context_ = new_context();
};

TEST_F(PageBridgeTest, ACallIsOneRequestAndItsAnswerSettlesIt) {
  struct Case {
    const char* answer;  // JavaScript: what the shell's answer does to request 0
    const char* outcome;
  };
  const Case cases[] = {
      {R"(answer(0, 200, '[true,{"a":1}]'))", R"({"ok":{"a":1}})"},
      {"answer(0, 200, '[true,null]')", R"({"ok":null})"},
      {R"(answer(0, 200, '[false,"command x not found"]'))", R"({"err":"command x not found"})"},
      {"answer(0, 403, '')", R"({"err":"403 Forbidden"})"},
      {"requests[0].reject(new TypeError('Load failed'))", R"({"err":"Load failed"})"},
  };
  for (const Case& c : cases) {
    run("requests = []; outcomes = []; track(ipc.invoke('get_settings'));");
    EXPECT_EQ(run("var r = requests[0], body = JSON.parse(r.init.body);"
                  "[requests.length, r.url, r.init.method, r.init.headers, body.cmd, body.args, typeof body.id]"),
              R"([1,"larchmere://app/.bridge","POST",{"X-Larchmere-Call":"1"},"get_settings",{},"number"])");
    EXPECT_EQ(run("outcomes"), "[]") << "nothing settles before the answer";
    run(c.answer);
    EXPECT_EQ(run("outcomes"), std::string("[") + c.outcome + "]") << c.answer;
  }
}

TEST_F(PageBridgeTest, ArgumentsThatAreNoJsonAreRefusedWithoutARequest) {
  run("track(ipc.invoke('update_settings', { n: 1n }));");
  EXPECT_EQ(run("requests.length"), "0");
  EXPECT_EQ(run("outcomes.length === 1 && typeof outcomes[0].err"), R"("string")");
}

TEST_F(PageBridgeTest, ReportsReachTheirCallAndEventsEveryListenerInOrder) {
  run(R"(
    var seen = [];
    track(ipc.invoke('shell:updater|download_and_install', {}, (r) => seen.push(['report', r])));
    ipc.listen('codex-install-progress', () => { throw new Error('a listener that fails'); });
    var unlisten;
    ipc.listen('codex-install-progress', (e) => seen.push([e.event, e.payload])).then((u) => { unlisten = u; });
    console.error = () => {};
  )");
  const std::int64_t id = std::stoll(run("JSON.parse(requests[0].init.body).id"));
  auto event = [](std::string step, std::string json) {
    return Outbox::Item{.event = "codex-install-progress", .step = std::move(step), .json = std::move(json)};
  };
  auto report = [&](std::string json) {
    return Outbox::Item{.report = true, .page = 0, .id = id, .event = {}, .step = {}, .json = std::move(json)};
  };
  run(page_script({report(R"({"event":"Started"})"), event("download", R"({"phase":"download"})"),
                   report(R"({"event":"Progress","chunk":5})"), report(R"({"event":"Progress","chunk":7})"),
                   event("done", R"({"phase":"done"})")}));
  run(page_script({report(R"({"event":"Finished"})")}));
  EXPECT_EQ(run("seen"), R"([["report",{"event":"Started"}],)"
                         R"(["codex-install-progress",{"phase":"download"}],)"
                         R"(["report",{"event":"Progress","chunk":5}],["report",{"event":"Progress","chunk":7}],)"
                         R"(["codex-install-progress",{"phase":"done"}],["report",{"event":"Finished"}]])");

  // Once the call is settled, and once unlistened, nothing more arrives.
  run("answer(0, 200, '[true,null]'); unlisten(); seen = [];");
  run(page_script({report(R"({"event":"Late"})"), event("done", R"({"phase":"done"})")}));
  EXPECT_EQ(run("seen"), "[]");
  EXPECT_EQ(run("outcomes"), R"([{"ok":null}])");
}

TEST_F(PageBridgeTest, ThePageCannotReplaceTheBridgeOrTheRequestsItSends) {
  run(R"(
    window.__LARCHMERE_IPC__ = null;
    try { ipc.invoke = () => Promise.resolve('forged'); } catch (e) {}
    window.fetch = () => Promise.reject(new Error("the page's own fetch"));
    track(window.__LARCHMERE_IPC__.invoke('get_settings'));
  )");
  EXPECT_EQ(run("requests.length"), "1");
  run("answer(0, 200, '[true,1]')");
  EXPECT_EQ(run("outcomes"), R"([{"ok":1}])");
}

TEST(PageScriptTest, AScriptThatComesBeforeTheBridgeDoesNothing) {
  JSCContext* context = new_context();
  const std::string script =
      "var window = globalThis;" + page_script({Outbox::Item{.event = "e", .step = {}, .json = "1"}}) + "'ran'";
  JSCValue* value = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
  EXPECT_EQ(jsc_context_get_exception(context), nullptr);
  char* text = jsc_value_to_string(value);
  EXPECT_STREQ(text, "ran");
  g_free(text);
  g_object_unref(value);
  g_object_unref(context);
}

}  // namespace
}  // namespace quillfen::shell
