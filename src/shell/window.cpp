// The GTK window, its WebKitGTK view, the custom scheme and the page bridge.
// Everything here runs on the GTK main thread except emit_to_page() and the reply
// functions handed to the command entry, which hop to it through the main context.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <string.h>


#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <functional>
#include <future>
#include <mutex>

#include "shell/dialogs.h"
#include "shell/policy.h"
#include "shell/shell.h"
#include "vault/registry.h"

namespace shell {
namespace {

constexpr const char* kHandlerName = "tovalmere";
constexpr guint kCloseTimeoutSeconds = 3;

// The one window of the process. Only the main thread touches it.
struct Window {
  const Config* config = nullptr;
  std::string token;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  bool closing = false;   // a close request is waiting for the page's pending save
  bool may_close = false; // the next delete-event closes the window
};

Window* g_window = nullptr;

// ---- helpers ---------------------------------------------------------------------------

// Compares without an early exit, so timing tells nothing about the token.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string js_string_literal(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The user script: the shared page-side bridge, given a transport over the reply-enabled
// message handler and the per-run token. The handler object is taken at document start so
// later page code cannot swap the transport.
std::string bridge_user_script(const std::string& shim, const std::string& token) {
  std::string s;
  s += "(function () {\n";
  s += "  'use strict';\n";
  s += "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.";
  s += kHandlerName;
  s += ";\n  if (!handler) return;\n";
  s += "  const transport = {\n";
  s += "    send: (message) => handler.postMessage(message),\n";
  s += "    start: (dispatch) => Object.defineProperty(window, '__TOVALMERE_DISPATCH__',\n";
  s += "      { value: dispatch, writable: false, configurable: false, enumerable: false }),\n";
  s += "  };\n";
  s += "  (" + shim + ")(transport, " + js_string_literal(token) + ");\n";
  s += "})();\n";
  return s;
}

bool view_shows_app() {
  if (!g_window || !g_window->view) return false;
  const char* uri = webkit_web_view_get_uri(g_window->view);
  return uri && is_app_uri(uri);
}

// ---- custom scheme -----------------------------------------------------------------------

void finish_request(WebKitURISchemeRequest* request, guint status, const char* reason,
                    std::string bytes, std::string_view content_type) {
  auto* held = new std::string(std::move(bytes));
  GBytes* body = g_bytes_new_with_free_func(held->data(), held->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(g_bytes_get_size(body)).c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> path = asset_path_for(uri ? uri : "");
  std::optional<Served> served;
  if (path && g_window && g_window->config->assets) served = g_window->config->assets(*path);
  if (!served) {
    finish_request(request, 404, "Not Found", "Not found", "text/plain; charset=utf-8");
    return;
  }
  finish_request(request, 200, "OK", std::move(served->bytes), served->content_type);
}

// ---- bridge: page -> core ---------------------------------------------------------------

// One pending reply; lives until the reply is sent on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool ok = false;
  std::string text;
};

void send_reply(PendingReply* p) {
  if (p->ok) {
    // The shim parses the JSON text itself, so it travels as one string value.
    JSCValue* value = jsc_value_new_string(p->context, p->text.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(p->reply, p->text.c_str());
  }
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    // Arguments may hold a typed password: wipe this copy (WebKit's own stay best effort).
    explicit_bzero(s, std::strlen(s));
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer) {
  // The token first: nothing else of a message is read before it matches.
  std::optional<std::string> token;
  if (jsc_value_is_object(message)) token = string_property(message, "token");
  if (!g_window || !token || !same_token(*token, g_window->token) || !view_shows_app()) {
    webkit_script_message_reply_return_error_message(reply, "Not allowed");
    return TRUE;
  }
  std::optional<std::string> name = string_property(message, "name");
  std::optional<std::string> args = string_property(message, "args");
  if (!name || !g_window->config->commands) {
    webkit_script_message_reply_return_error_message(reply, name ? "No commands are available" : "The request names no command");
    return TRUE;
  }
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), false, {}};
  // Exactly one reply per request; it may come from a worker thread.
  auto once = std::make_shared<std::atomic<bool>>(false);
  ReplyFn reply_fn = [pending, once](bool ok, std::string text) {
    if (once->exchange(true)) return;
    pending->ok = ok;
    pending->text = std::move(text);
    if (g_main_context_is_owner(g_main_context_default())) {
      send_reply(pending);
      return;
    }
    g_main_context_invoke(nullptr, [](gpointer data) -> gboolean {
      send_reply(static_cast<PendingReply*>(data));
      return G_SOURCE_REMOVE;
    }, pending);
  };
  g_window->config->commands(*name, args ? std::string_view(*args) : std::string_view("{}"), std::move(reply_fn));
  if (args) explicit_bzero(args->data(), args->size());
  return TRUE;
}

// ---- bridge: core -> page ---------------------------------------------------------------

struct PendingEvent {
  std::string name;
  std::string payload;
};

gboolean deliver_event(gpointer data) {
  std::unique_ptr<PendingEvent> event(static_cast<PendingEvent*>(data));
  if (!view_shows_app()) return G_SOURCE_REMOVE;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", event->name.c_str());
  g_variant_dict_insert(&args, "payload", "s", event->payload.c_str());
  static const char* body =
      "const dispatch = window.__TOVALMERE_DISPATCH__;"
      "if (typeof dispatch === 'function') dispatch(name, payload);";
  webkit_web_view_call_async_javascript_function(g_window->view, body, -1, g_variant_dict_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

// ---- navigation policy -------------------------------------------------------------------

void open_external(const std::string& uri) {
  const Config& c = *g_window->config;
  base::Status s = c.open_external ? c.open_external(uri) : open_in_system_browser(uri);
  if (!s) g_warning("cannot open %s: %s", uri.c_str(), s.error().c_str());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
    const char* uri = webkit_uri_request_get_uri(request);
    // A second line of defence: the main frame only ever shows the app's own page.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision) &&
        !(uri && is_app_uri(uri))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;  // WebKit's default: show it, or download what it cannot show
  }
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  switch (decide_navigation(target, webkit_navigation_action_is_user_gesture(action), new_window)) {
    case Navigation::Allow:
      webkit_policy_decision_use(decision);
      break;
    case Navigation::OpenExternal:
      webkit_policy_decision_ignore(decision);
      open_external(target);
      break;
    case Navigation::Download:
      webkit_policy_decision_download(decision);
      break;
    case Navigation::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// ---- downloads ---------------------------------------------------------------------------

// The page's exports land in the user's Downloads folder under the suggested name, with
// " (2)", " (3)", ... added instead of overwriting a file that is already there.
std::string downloads_folder() {
  if (auto dir = vault::downloads_dir()) return dir->string();
  // No HOME: the download still needs a place; GLib's home comes from the password database.
  return std::string(g_get_home_dir()) + "/Downloads";
}

std::string unique_download_path(const std::string& folder, std::string name) {
  for (char& c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  if (name.empty() || name == "." || name == "..") name = "download";
  std::string stem = name, ext;
  if (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::string path = folder + "/" + name;
  for (int n = 2; g_file_test(path.c_str(), G_FILE_TEST_EXISTS) || g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK); ++n)
    path = folder + "/" + stem + " (" + std::to_string(n) + ")" + ext;
  return path;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::string folder = downloads_folder();
  g_mkdir_with_parents(folder.c_str(), 0700);
  std::string path = unique_download_path(folder, suggested ? suggested : "");
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// ---- closing -----------------------------------------------------------------------------

void close_now() {
  if (!g_window || !g_window->gtk_window || g_window->may_close) return;
  g_window->may_close = true;
  gtk_window_close(GTK_WINDOW(g_window->gtk_window));
}

// Runs the page's flushPendingSave() and calls `done` once it settles (or at once when the
// page has none or no window shows it).
void run_page_flush(std::function<void()> done) {
  if (!g_window || !g_window->view) {
    done();
    return;
  }
  static const char* body =
      "if (typeof window.flushPendingSave !== 'function') return null;"
      "try { await window.flushPendingSave(); } catch (e) {}"
      "return null;";
  webkit_web_view_call_async_javascript_function(
      g_window->view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        (*then)();
      },
      new std::function<void()>(std::move(done)));
}

// Closing never loses a pending save: the page's flushPendingSave() runs first, and the
// window closes when it settles or after a few seconds, whichever comes first.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  if (g_window->may_close) return FALSE;
  if (g_window->closing) return TRUE;
  g_window->closing = true;
  g_timeout_add_seconds(kCloseTimeoutSeconds, [](gpointer) -> gboolean {
    close_now();
    return G_SOURCE_REMOVE;
  }, nullptr);
  run_page_flush(close_now);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer) {
  g_window->view = nullptr;
  g_window->gtk_window = nullptr;
  gtk_main_quit();
}

// ---- building the window -----------------------------------------------------------------

WebKitWebView* create_view(const Config& c, const std::string& token) {
  std::string data_dir = c.data_dir.string();
  std::string cache_dir = c.cache_dir.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Not registered as "local": fetch, workers and module scripts would then be refused.
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), on_scheme_request, nullptr, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  std::string origin_pattern = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {origin_pattern.c_str(), nullptr};
  std::string script_text = bridge_user_script(c.bridge_shim, token);
  WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, c.console_to_stderr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Composited drawing sends every repaint of the view through GL; on software GL (no GPU, as
  // under Xvfb) each one costs a full frame, and the carets of a focused text field alone kept
  // a core busy. Painting without compositing draws only the region that changed.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  connect_file_chooser(view);
  return view;
}

// Runs before the view's own handler: tells the core which files a drag over the view carries.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer user) {
  const Config& c = *static_cast<const Config*>(user);
  if (!c.files_dragged || !data) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> list;
  for (gchar** u = uris; *u; ++u) list.emplace_back(*u);
  g_strfreev(uris);
  if (!list.empty()) c.files_dragged(list);
}

void set_icon(GtkWindow* window, std::span<const std::uint8_t> png) {
  if (png.empty()) return;
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (!icon) return;
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

void create_main_window(Window& w) {
  const Config& c = *w.config;
  const WindowConfig& wc = c.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w.gtk_window = window;
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_widget_set_name(window, wc.label.c_str());
  gtk_window_set_role(gw, wc.label.c_str());
  gtk_window_set_title(gw, wc.title.c_str());
  gtk_window_set_default_size(gw, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(gw, wc.resizable);
  gtk_window_set_decorated(gw, wc.decorated);
  gtk_window_set_accept_focus(gw, TRUE);
  gtk_window_set_focus_on_map(gw, wc.focus);
  gtk_window_set_keep_above(gw, wc.always_on_top);
  set_icon(gw, c.icon_png);
  if (wc.maximized) gtk_window_maximize(gw);

  w.view = create_view(c, w.token);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data_received), const_cast<Config*>(&c));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w.view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

  std::string start = std::string(kAppOrigin) + c.start_path;
  webkit_web_view_load_uri(w.view, start.c_str());
  gtk_widget_show_all(window);
  if (wc.focus) gtk_window_present(gw);
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

}  // namespace

GtkWindow* dialog_parent() { return g_window && g_window->gtk_window ? GTK_WINDOW(g_window->gtk_window) : nullptr; }

base::Status run(const Config& config) {
  if (g_window) return base::fail("the window is already running");
  if (config.bridge_token.empty()) return base::fail("no bridge token");
  std::string token = config.bridge_token;
  g_set_prgname(config.program_name.c_str());
  g_set_application_name(config.application_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return base::fail(std::string("cannot open display ") + (display ? display : "(DISPLAY is not set)"));
  }
  static Window window;
  window.config = &config;
  window.token = std::move(token);
  g_window = &window;
  // The window and the set-up step come once the loop runs, as the page's first frame would.
  for (const auto& start_component : config.components)
    if (start_component) start_component();
  g_idle_add([](gpointer) -> gboolean {
    create_main_window(*g_window);
    if (g_window->config->setup) g_window->config->setup();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return {};
}

void present_main_window(std::uint32_t event_time) {
  if (!g_window || !g_window->gtk_window) return;
  GtkWindow* w = GTK_WINDOW(g_window->gtk_window);
  gtk_widget_show(g_window->gtk_window);
  gtk_window_deiconify(w);
  gtk_window_present_with_time(w, event_time);
  if (g_window->view) gtk_widget_grab_focus(GTK_WIDGET(g_window->view));
}

void flush_page_and_wait(std::chrono::milliseconds limit) {
  auto settled = std::make_shared<std::promise<void>>();
  auto future = settled->get_future();
  auto* job = new std::function<void()>([settled] {
    auto once = std::make_shared<std::once_flag>();
    run_page_flush([settled, once] { std::call_once(*once, [&] { settled->set_value(); }); });
  });
  g_main_context_invoke(nullptr, [](gpointer data) -> gboolean {
    std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
    (*run)();
    return G_SOURCE_REMOVE;
  }, job);
  future.wait_for(limit);
}

void emit_to_page(std::string name, std::string payload_json) {
  g_main_context_invoke(nullptr, deliver_event, new PendingEvent{std::move(name), std::move(payload_json)});
}

base::Status open_in_system_browser(std::string_view uri) {
  std::string text(uri);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return base::fail(message);
  }
  return {};
}

}  // namespace shell
