// The window on Linux: GTK 3 and WebKitGTK 4.1. The page is served from the custom scheme
// larchmere://app/; its calls come to the same scheme as POST requests to larchmere://app/.bridge,
// each answered with its reply, and events and progress reports go to the page as one script per
// frame, on the main thread. Calls do not use a script message handler: that turns every message
// into a JavaScript value in this process, whose JavaScript engine (some 6 MB) then starts with
// the page's first call; a script for the page starts it too, but only with the first event.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/events.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/process.h"
#include "shell/shell.h"

namespace quillfen::shell {
namespace {

constexpr std::string_view kScheme = "larchmere";
constexpr std::string_view kPageOrigin = "larchmere://app";
constexpr std::string_view kPageRoot = "larchmere://app/";
// A call is at most this large; the page's largest are a few kilobytes.
constexpr std::size_t kMaxCallBytes = std::size_t{8} * 1024 * 1024;

// The address the injected script posts calls to, and the one address decide_policy never lets the
// view navigate to.
std::string call_url() { return fmt::format("{}{}", kPageOrigin, kCallPath); }

bool is_own_page(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(kPageRoot); }

template <class T>
T* cast(void* p) {
  return static_cast<T*>(p);
}

// Connects with no destroy notify and no flags. The data is not owned, so it must outlive the
// instance; ShellWindow does, because window_ keeps it at a fixed address.
template <class F>
gulong connect(gpointer instance, const char* signal, F* callback, gpointer data) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback), data, nullptr,
                               static_cast<GConnectFlags>(0));
}

// Runs the bridge's tasks on the GLib main loop and hands outgoing items to the page as one
// script. It counts committed page loads, and page_generation reports that count to the bridge.
class GtkHost final : public BridgeHost {
 public:
  explicit GtkHost(WebKitWebView* view) : view_(view) {}

  void post(std::function<void()> task) override { add_source(0, std::move(task)); }
  void post_after(std::chrono::steady_clock::duration delay, std::function<void()> task) override {
    // Rounds up, so a positive delay below 1 ms becomes 1 ms and takes the timeout path rather
    // than the idle one; 1.2 ms becomes 2 ms.
    add_source(std::chrono::ceil<std::chrono::milliseconds>(delay).count(), std::move(task));
  }
  void deliver(const std::vector<Outbox::Item>& items) override {
    // The script runs in the page's own world. No callback is passed, so its result and any error
    // are ignored.
    const std::string script = page_script(items);
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  std::uint64_t page_generation() const override { return generation_; }
  void new_page() { ++generation_; }

 private:
  // The task lives on the heap. run returns G_SOURCE_REMOVE, so each task runs once, and GLib then
  // calls drop, which deletes it.
  static void add_source(std::int64_t ms, std::function<void()> task) {
    auto run = [](gpointer p) -> gboolean {
      (*cast<std::function<void()>>(p))();
      return G_SOURCE_REMOVE;
    };
    auto drop = [](gpointer p) { delete cast<std::function<void()>>(p); };
    auto* data = new std::function<void()>(std::move(task));
    if (ms <= 0) {
      g_idle_add_full(G_PRIORITY_DEFAULT, run, data, drop);
    } else {
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), run, data, drop);
    }
  }
  WebKitWebView* view_;
  std::uint64_t generation_ = 0;
};

// Status and reason are set only when the status is not 200. After the finish call only this
// function's own references are dropped.
void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* type, int status, const char* reason) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  if (status != 200) webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  // Error replies carry an empty text body.
  GBytes* empty = g_bytes_new(nullptr, 0);
  finish(request, empty, "text/plain", status, reason);
  g_bytes_unref(empty);
}

// Every path except the call path is served from the embedded assets. A null path is looked up as
// "". Each asset reply carries the Content-Security-Policy header.
void serve_asset(WebKitURISchemeRequest* request, const char* path) {
  auto asset = load_asset(path != nullptr ? path : "");
  if (!asset) {
    finish_status(request, 404, "Not Found");
    return;
  }
  GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The whole body of a call request; nullopt when it cannot be read or is too large.
std::optional<std::string> call_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // A request with no body stream yields an empty body rather than nullopt, so it still reaches
  // the bridge.
  if (stream == nullptr) return std::string();
  std::string body;
  char chunk[16384];
  for (;;) {
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    // The check comes before the append, so the body never exceeds 8 MiB. A read error and an
    // oversized body both end as nullopt, which on_call answers with 413.
    if (n < 0 || body.size() + static_cast<std::size_t>(n) > kMaxCallBytes) {
      g_object_unref(stream);
      return std::nullopt;
    }
    if (n == 0) break;
    body.append(chunk, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// The page is the only thing this window shows: navigation elsewhere and new windows are refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions return FALSE, so WebKit applies its default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The call address answers calls only; nothing navigates there.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri) &&
      !std::string_view(uri).starts_with(call_url())) {
    // Only a navigation action to this page is allowed. New-window actions and any other address
    // are ignored.
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

}  // namespace

// Its address is the user data of the scheme handler and of several signals, so it must stay in
// place while GTK runs; window_ owns it.
struct ShellWindow {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  GdkPixbuf* icon = nullptr;
  std::shared_ptr<GtkHost> host;
  std::shared_ptr<Bridge> bridge;
  std::string app_name;
  std::string app_version;
};

// The automation switch is read from the command line once, here.
Shell::Shell(int argc, char** argv) : argc_(argc), argv_(argv), automation_(has_automation_switch(argc, argv)) {
  remember_command_line(argc, argv);
}

Shell::~Shell() = default;

namespace {

// A call of the page: only a script of the embedded page may reach the core.
void on_call(WebKitURISchemeRequest* request, ShellWindow& w) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto header = [&](std::string_view name) -> std::optional<std::string_view> {
    const char* value = headers != nullptr ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (webkit_uri_scheme_request_get_web_view(request) != w.view || !is_own_page(webkit_web_view_get_uri(w.view)) ||
      !is_call_request(method != nullptr ? method : "", header("Origin"), header(kCallMarker), kPageOrigin)) {
    finish_status(request, 403, "Forbidden");
    return;
  }
  auto body = call_body(request);
  if (!body) {
    finish_status(request, 413, "Content Too Large");
    return;
  }
  // The extra reference keeps the request alive until the reply callback runs, which may be later.
  // The last copy of the callback drops it.
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                               [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  const bool taken = w.bridge->receive(*body, [held](const Reply& reply) {
    const std::string text = reply_body(reply);
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    finish(held.get(), bytes, "application/json", 200, nullptr);
    g_bytes_unref(bytes);
  });
  // A call the bridge does not take is answered 400.
  if (!taken) finish_status(request, 400, "Bad Request");
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Only the exact call path reaches on_call; "/.bridge/x" or a query is served as an asset
  // lookup.
  if (path != nullptr && std::string_view(path) == kCallPath) {
    on_call(request, *cast<ShellWindow>(data));
  } else {
    serve_asset(request, path);
  }
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The automation session drives the one main view; the window never gets a second one.
  return cast<ShellWindow>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* w = cast<ShellWindow>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, w->app_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Fields sscanf cannot read stay 0: "2.5" gives 2.5.0, and "2.5.1-rc.1" gives 2.5.1.
  std::sscanf(w->app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  connect(session, "create-web-view", on_create_web_view, w);
}

}  // namespace

std::expected<void, std::string> Shell::run(const AppConfig& config) {
  g_set_prgname(config.identity.identifier.c_str());  // the window's class for the desktop
  // Fails when no display can be opened; the message shows DISPLAY, or nothing when it is unset.
  if (!gtk_init_check(&argc_, &argv_)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(fmt::format("cannot open display: {}", display != nullptr ? display : ""));
  }
  g_set_application_name(config.identity.product_name.c_str());

  window_ = std::make_unique<ShellWindow>();
  ShellWindow& w = *window_;
  w.app_name = config.identity.product_name;
  w.app_version = config.identity.version;

  // Ephemeral: the page keeps nothing on disk, no cache, no storage, no cookies.
  w.context = webkit_web_context_new_ephemeral();
  // The handler gets &w as its data with no destroy notify, so w must outlive the context.
  webkit_web_context_register_uri_scheme(w.context, std::string(kScheme).c_str(), on_scheme_request, &w, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(w.context);
  // Marking the scheme secure and CORS-enabled lets the page's posts to the call address count as
  // same-scheme requests from a secure origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(w.context, TRUE);
    connect(w.context, "automation-started", on_automation_started, &w);
  }

  w.content = webkit_user_content_manager_new();
  const std::string script = ipc_script(call_url());
  // Injected into the top frame at document start, so the call helper exists before any of the
  // page's own scripts run.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, user_script);
  webkit_user_script_unref(user_script);

  // The view is tied to the ephemeral context and to the content manager that holds the script; it
  // reports automation control only when the switch is on.
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.context, "user-content-manager",
                                        w.content, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  connect(w.view, "decide-policy", decide_policy, nullptr);

  // The host has to exist before load-changed can fire, since the handler reaches it through w.
  w.host = std::make_shared<GtkHost>(w.view);
  connect(
      w.view, "load-changed",
      +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A committed load means a new document, so anything from the previous page now belongs to
        // an older generation.
        if (event == WEBKIT_LOAD_COMMITTED) cast<ShellWindow>(data)->host->new_page();
      },
      &w);
  // state_ and handler_ are copied as they are at this moment; without a handler every call is
  // declined (false).
  w.bridge = std::make_shared<Bridge>(w.host, config.grant, [state = state_, handler = handler_](Call call) {
    return handler ? handler(state, std::move(call)) : false;
  });
  attach_basic_services(config, *w.bridge);
  for (auto& service : services_) {
    // The first service that fails to attach ends run before any window is shown.
    if (auto attached = service->attach(config, *w.bridge); !attached) return std::unexpected(attached.error());
  }
  if (automation_) {
    const char* hooks = std::getenv("LARCHMERE_AUTOMATION_HOOKS");
    // The hooks need both the automation switch and the variable set to exactly "1".
    if (hooks != nullptr && std::string_view(hooks) == "1") attach_automation_hooks(*w.bridge);
  }
  set_event_sink(
      [bridge = w.bridge](std::string_view event, std::string payload) { bridge->emit(event, std::move(payload)); });

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(w.window);
  gtk_widget_set_name(w.window, config.window.label.c_str());
  gtk_window_set_title(window, config.window.title.c_str());
  gtk_window_set_default_size(window, config.window.width, config.window.height);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The pixbuf uses config.icon.rgba in place without copying, with 4 bytes per pixel per row, so
  // that data must outlive it.
  w.icon = gdk_pixbuf_new_from_data(config.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config.icon.width,
                                    config.icon.height, config.icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, w.icon);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  // Destroying the window stops gtk_main, and run then returns.
  connect(w.window, "destroy", gtk_main_quit, nullptr);
  if (automation_) {
    // Ending the WebDriver session closes the window. Only then: a page script must never be able
    // to end the application through window.close().
    connect(
        w.view, "close", +[](WebKitWebView*, gpointer toplevel) { gtk_widget_destroy(cast<GtkWidget>(toplevel)); },
        w.window);
  }

  webkit_web_view_load_uri(w.view, fmt::format("{}{}", kPageRoot, config.window.page.substr(1)).c_str());
  gtk_widget_show_all(w.window);
  // Blocks until the window is destroyed; calls, events and timers all run inside this loop.
  gtk_main();
  set_event_sink({});
  return {};
}

}  // namespace quillfen::shell
