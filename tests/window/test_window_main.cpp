// tovalmere-test-window: the real window and core wiring, serving a fixture folder instead
// of the asset table, with a few test-only commands and a stand-in system browser.
//   --fixtures DIR      folder served under tovalmere://localhost/
//   --report FILE       test_report lines are appended here (one JSON text per line)
//   --browser-log FILE  addresses sent to the system browser are appended here
//   --run-id ID --scenario NAME   handed to the page by test_config
//   --launch-file PATH  given to the window mode as its first argument
//   --print-to PATH     every print dialog opens on "Print to File" with PATH as its PDF
//   --watch-dialogs 1   every change of an open file dialog (title, folder, filter, the files
//                       its list shows, a save
//                       dialog's file name) is appended to the report as a "dialog" line
//   The view's own context menu, whenever WebKit is about to show one, is appended to the
//   report as a "webkit-context-menu" line (the menu itself is not shown).
//   --update-endpoint URL --update-key TEXT --update-target PATH --stall-timeout-ms N
//                       the update settings (the program's own restart stays)
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/assets.h"
#include "app/command_table.h"
#include "app/events.h"
#include "app/updater.h"
#include "app/window_mode.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  fs::path fixtures;
  std::string report;
  std::string browser_log;
  std::string run_id;
  std::string scenario = "main";
  std::string launch_file;
  std::string print_to;
  bool watch_dialogs = false;
};
Options g_options;
app::update::Settings g_update = app::update::build_settings();
pthread_t g_main_thread;
std::mutex g_mutex;
std::vector<std::string> g_records;

void append_line(const std::string& file, const std::string& line) {
  if (file.empty()) return;
  std::lock_guard lock(g_mutex);
  std::ofstream out(file, std::ios::app);
  out << line << '\n';
}

using app::ArgSpec;
using app::ArgType;
using app::Args;
using app::CommandResult;

constexpr ArgSpec kText[] = {{"text", ArgType::Text}};
constexpr ArgSpec kLine[] = {{"line", ArgType::Text}};
constexpr ArgSpec kWhat[] = {{"what", ArgType::Text}};
constexpr ArgSpec kEmit[] = {{"name", ArgType::Text}, {"payload", ArgType::Text}};

CommandResult test_echo(Args& a) { return base::json{{"echo", a.text(0)}}; }
CommandResult test_fail(Args&) { return std::unexpected(std::string("it failed on purpose")); }
CommandResult test_task(Args& a) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return base::json{{"text", a.text(0)}, {"onMainThread", pthread_equal(pthread_self(), g_main_thread) != 0}};
}
CommandResult test_emit_from_thread(Args& a) {
  base::json payload = base::json::parse(a.text(1), nullptr, false);
  std::thread([name = a.text(0), payload] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    app::emit_event(name, payload);
  }).detach();
  return nullptr;
}
CommandResult test_report(Args& a) {
  append_line(g_options.report, a.text(0));
  return nullptr;
}
CommandResult test_record(Args& a) {
  std::lock_guard lock(g_mutex);
  g_records.push_back(a.text(0));
  return nullptr;
}
CommandResult test_records(Args&) {
  std::lock_guard lock(g_mutex);
  return base::json(g_records);
}
// The content-security policy the real page sets, read from the asset table, so the fixture runs
// under the page's one policy rather than a copy of it.
std::string page_policy() {
  auto page = app::serve_asset("/index.html");
  if (!page) return {};
  const std::string& html = page->bytes;
  const std::string key = "http-equiv=\"Content-Security-Policy\" content=\"";
  auto at = html.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return html.substr(at, html.find('"', at) - at);
}

CommandResult test_config(Args&) {
  return base::json{{"runId", g_options.run_id}, {"scenario", g_options.scenario}, {"pagePolicy", page_policy()}};
}

const app::Command kTestCommands[] = {
    {"test_echo", kText, app::Runs::Plain, test_echo},
    {"test_fail", {}, app::Runs::Plain, test_fail},
    {"test_task", kText, app::Runs::Task, test_task},
    {"test_emit_from_thread", kEmit, app::Runs::Plain, test_emit_from_thread},
    {"test_report", kLine, app::Runs::Plain, test_report},
    {"test_record", kWhat, app::Runs::Plain, test_record},
    {"test_records", {}, app::Runs::Plain, test_records},
    {"test_config", {}, app::Runs::Plain, test_config},
};

// The asset table's answer, for paths the fixture folder does not have.
std::optional<shell::Served> serve_from_table(std::string_view path) {
  auto asset = app::serve_asset(path);
  if (!asset) return std::nullopt;
  return shell::Served{std::move(asset->bytes), std::string(asset->content_type)};
}

// Files of the fixture folder, confined to it, in front of the asset table.
std::optional<shell::Served> serve_fixture(std::string_view path) {
  std::string rel(path == "/" ? "/index.html" : path);
  std::error_code ec;
  fs::path file = fs::weakly_canonical(g_options.fixtures / rel.substr(1), ec);
  if (ec || !fs::is_regular_file(file, ec)) return serve_from_table(path);
  auto [root_end, file_it] = std::mismatch(g_options.fixtures.begin(), g_options.fixtures.end(), file.begin(), file.end());
  if (root_end != g_options.fixtures.end()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return shell::Served{bytes.str(), std::string(app::content_type_for(file.string()))};
}

// The column of `model` that holds a GFile, or -1.
int file_column(GtkTreeModel* model) {
  for (int i = 0; model && i < gtk_tree_model_get_n_columns(model); ++i)
    if (gtk_tree_model_get_column_type(model, i) == G_TYPE_FILE) return i;
  return -1;
}

// The first tree view below `widget` whose rows carry a GFile: the dialog's file list.
GtkTreeView* file_list_of(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget) && file_column(gtk_tree_view_get_model(GTK_TREE_VIEW(widget))) >= 0)
    return GTK_TREE_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkTreeView* found = nullptr;
  GList* children = nullptr;
  gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer out) {
    *static_cast<GList**>(out) = g_list_append(*static_cast<GList**>(out), child);
  }, &children);
  for (GList* it = children; it && !found; it = it->next) found = file_list_of(GTK_WIDGET(it->data));
  g_list_free(children);
  return found;
}

// What the user sees of an open file dialog: GTK builds the dialog behind the native one, and
// its list holds only the rows that pass the chooser's filter.
base::json describe_dialog(GtkWindow* dialog) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  base::json listed = base::json::array();
  if (GtkTreeView* list = file_list_of(GTK_WIDGET(dialog))) {
    GtkTreeModel* model = gtk_tree_view_get_model(list);
    const int column = file_column(model);
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
      GFile* file = nullptr;
      gtk_tree_model_get(model, &iter, column, &file, -1);
      if (!file) continue;
      char* name = g_file_get_basename(file);
      listed.push_back(name ? name : "");
      g_free(name);
      g_object_unref(file);
    }
  }
  std::sort(listed.begin(), listed.end());
  char* folder = gtk_file_chooser_get_current_folder(chooser);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  const char* filter_name = filter ? gtk_file_filter_get_name(filter) : nullptr;
  base::json out{{"kind", "dialog"},
                 {"title", gtk_window_get_title(dialog) ? gtk_window_get_title(dialog) : ""},
                 {"folder", folder ? base::json(folder) : base::json(nullptr)},
                 {"multiple", gtk_file_chooser_get_select_multiple(chooser) != FALSE},
                 {"filter", filter ? base::json(filter_name ? filter_name : "") : base::json(nullptr)},
                 {"listed", listed}};
  // A save dialog's proposed (or typed) file name.
  if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
    char* name = gtk_file_chooser_get_current_name(chooser);
    out["name"] = name ? name : "";
    g_free(name);
  }
  g_free(folder);
  return out;
}

gboolean watch_dialogs(gpointer) {
  static std::string last;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    GtkWidget* w = GTK_WIDGET(it->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w) || !gtk_widget_get_visible(w)) continue;
    std::string line = describe_dialog(GTK_WINDOW(w)).dump();
    if (line != last) append_line(g_options.report, line);
    last = line;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  append_line(g_options.report, R"({"kind":"webkit-context-menu"})");
  return TRUE;
}

WebKitWebView* find_view(GtkWidget* w) {
  if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* it = kids; it && !found; it = it->next) found = find_view(GTK_WIDGET(it->data));
  g_list_free(kids);
  return found;
}

// Presets the printer and the file; returning FALSE lets WebKit show its dialog with them.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gchar* uri = g_filename_to_uri(g_options.print_to.c_str(), nullptr, nullptr);
  if (uri) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  webkit_print_operation_set_print_settings(operation, settings);
  g_free(uri);
  g_object_unref(settings);
  append_line(g_options.report, R"({"kind":"print"})");
  return FALSE;
}

// The view appears once the window mode has built it: look until it is there.
gboolean hook_context_menu(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* it = windows; it && !view; it = it->next) view = find_view(GTK_WIDGET(it->data));
  g_list_free(windows);
  if (!view) return G_SOURCE_CONTINUE;
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  if (!g_options.print_to.empty()) g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  g_main_thread = pthread_self();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--fixtures") g_options.fixtures = fs::canonical(value);
    else if (key == "--report") g_options.report = value;
    else if (key == "--browser-log") g_options.browser_log = value;
    else if (key == "--run-id") g_options.run_id = value;
    else if (key == "--scenario") g_options.scenario = value;
    else if (key == "--launch-file") g_options.launch_file = value;
    else if (key == "--watch-dialogs") g_options.watch_dialogs = value == "1";
    else if (key == "--print-to") g_options.print_to = value;
    else if (key == "--update-endpoint") g_update.endpoint = value;
    else if (key == "--update-key") g_update.public_key = value;
    else if (key == "--update-target") g_update.target = value;
    else if (key == "--stall-timeout-ms") g_update.stall_timeout = std::chrono::milliseconds(std::stoi(value));
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (g_options.fixtures.empty()) {
    std::fputs("--fixtures DIR is required\n", stderr);
    return 2;
  }
  app::update::set_settings(g_update);
  if (g_options.watch_dialogs) g_timeout_add(150, watch_dialogs, nullptr);
  g_timeout_add(100, hook_context_menu, nullptr);
  app::set_test_commands(kTestCommands);
  app::WindowOverrides overrides;
  overrides.assets = serve_fixture;
  overrides.open_external = [](std::string_view uri) -> base::Status {
    append_line(g_options.browser_log, std::string(uri));
    return {};
  };
  overrides.console_to_stderr = true;
  // The window mode sees the command line the program would get: the launch file, if any.
  std::vector<char*> program_argv{argv[0]};
  if (!g_options.launch_file.empty()) program_argv.push_back(g_options.launch_file.data());
  program_argv.push_back(nullptr);
  app::run_window_mode(static_cast<int>(program_argv.size() - 1), program_argv.data(), overrides);
}
