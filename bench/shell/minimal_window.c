/* The reference for the start-up figures: the least a WebKitGTK window needs to show the page,
 * served from ui/dist under the same scheme, and to be driven by WebKitWebDriver.
 *   minimal_window DIST --automation */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Base directory for served files, set from argv before any request can arrive. */
static const char* dist;
/* The one view, handed to every automation session so WebDriver drives it rather than a new
   window. */
static WebKitWebView* view;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* file = g_build_filename(dist, path, NULL);
  gchar* body = NULL;
  gsize size = 0;
  /* A file that cannot be read finishes the request with an error; body was never allocated, so
     only file is freed. */
  if (!g_file_get_contents(file, &body, &size, NULL)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  /* The stream takes body and releases it with g_free, so body is not freed here. */
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
  /* Type goes by suffix alone; any other file is served as text/html. */
  const char* type = g_str_has_suffix(file, ".js")    ? "text/javascript"
                     : g_str_has_suffix(file, ".css") ? "text/css"
                     : g_str_has_suffix(file, ".svg") ? "image/svg+xml"
                                                      : "text/html";
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
  g_object_unref(stream);
  g_free(file);
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
  (void)context;
  (void)data;
  /* Without this handler a session would have no view to drive. */
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  dist = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "larchmere", serve, NULL, NULL);
  /* Marked secure so pages under the custom scheme get a secure origin, as under https. */
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "larchmere");
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  /* A view returned to an automation session must be created controlled by automation. */
  view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(view, "larchmere://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
