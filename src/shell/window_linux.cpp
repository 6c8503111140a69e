// The window on Linux: GTK 3 and WebKitGTK 4.1. The page is served from the custom scheme
// larchmere://app/, calls arrive through the script message handler "larchmere", and replies and
// events are evaluated in the page on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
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
constexpr std::string_view kPageRoot = "larchmere://app/";

bool is_own_page(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(kPageRoot); }

template <class T>
T* cast(void* p) {
  return static_cast<T*>(p);
}

template <class F>
gulong connect(gpointer instance, const char* signal, F* callback, gpointer data) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback), data, nullptr,
                               static_cast<GConnectFlags>(0));
}

class GtkHost final : public BridgeHost {
 public:
  explicit GtkHost(WebKitWebView* view) : view_(view) {}

  void post(std::function<void()> task) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*cast<std::function<void()>>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), [](gpointer p) { delete cast<std::function<void()>>(p); });
  }
  void settle(std::int64_t id, const Reply& reply) override { eval(settle_script(id, reply)); }
  void report(std::int64_t id, const std::string& json) override { eval(report_script(id, json)); }
  void deliver(std::string_view event, const std::string& payload) override { eval(deliver_script(event, payload)); }
  std::uint64_t page_generation() const override { return generation_; }
  void new_page() { ++generation_; }

 private:
  void eval(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  WebKitWebView* view_;
  std::uint64_t generation_ = 0;
};

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = load_asset(path != nullptr ? path : "");
  GBytes* bytes = asset ? g_bytes_new(asset->body.data(), asset->body.size()) : g_bytes_new(nullptr, 0);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  if (asset) {
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The page is the only thing this window shows: navigation elsewhere and new windows are refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

}  // namespace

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

Shell::Shell(int argc, char** argv) : argc_(argc), argv_(argv), automation_(has_automation_switch(argc, argv)) {
  remember_command_line(argc, argv);
}

Shell::~Shell() = default;

namespace {

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = cast<ShellWindow>(data);
  // Only the embedded page may reach the core.
  if (!is_own_page(webkit_web_view_get_uri(w->view))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  w->bridge->receive(text);
  g_free(text);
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
  webkit_web_context_register_uri_scheme(w.context, std::string(kScheme).c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(w.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(w.context, TRUE);
    connect(w.context, "automation-started", on_automation_started, &w);
  }

  w.content = webkit_user_content_manager_new();
  const std::string script(ipc_script());
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, user_script);
  webkit_user_script_unref(user_script);
  connect(w.content, (std::string("script-message-received::") + kMessageHandler).c_str(), on_message, &w);
  webkit_user_content_manager_register_script_message_handler(w.content, kMessageHandler);

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.context, "user-content-manager",
                                        w.content, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  connect(w.view, "decide-policy", decide_policy, nullptr);

  w.host = std::make_shared<GtkHost>(w.view);
  connect(
      w.view, "load-changed",
      +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) cast<ShellWindow>(data)->host->new_page();
      },
      &w);
  w.bridge = std::make_shared<Bridge>(w.host, config.grant, [state = state_, handler = handler_](Call call) {
    return handler ? handler(state, std::move(call)) : false;
  });
  attach_basic_services(config, *w.bridge);
  for (auto& service : services_) {
    if (auto attached = service->attach(config, *w.bridge); !attached) return std::unexpected(attached.error());
  }
  if (automation_) {
    const char* hooks = std::getenv("LARCHMERE_AUTOMATION_HOOKS");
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
  w.icon = gdk_pixbuf_new_from_data(config.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config.icon.width,
                                    config.icon.height, config.icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, w.icon);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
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
  gtk_main();
  set_event_sink({});
  return {};
}

}  // namespace quillfen::shell
