// Native dialogs: GtkFileChooserNative, shown on the main thread. A task that needs an
// answer waits for it on its own thread; the page's file inputs are answered in the signal.
#include "shell/dialogs.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "shell/shell.h"

namespace shell {
namespace {

using Done = std::function<void(std::vector<std::string> chosen)>;

constexpr const char* kImportTitle = "Choose a folder to import";

struct DialogJob {
  std::string title;
  GtkFileChooserAction action;
  bool multiple = false;
  GtkFileFilter* filter = nullptr;  // owned reference, or nullptr
  Done done;
  std::string current_name;  // the proposed file name of a save dialog
};

std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* list = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = list; it; it = it->next) {
    out.emplace_back(static_cast<char*>(it->data));
    g_free(it->data);
  }
  g_slist_free(list);
  return out;
}

// Any answer but accept (Escape gives GTK_RESPONSE_DELETE_EVENT) is a cancel.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_files(GTK_FILE_CHOOSER(dialog));
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  job->done(std::move(chosen));
}

void show_dialog(std::unique_ptr<DialogJob> job) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(job->title.c_str(), dialog_parent(), job->action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (job->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_current_name(chooser, job->current_name.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  } else {
    gtk_file_chooser_set_select_multiple(chooser, job->multiple);
  }
  if (job->filter) {
    gtk_file_chooser_add_filter(chooser, job->filter);
    gtk_file_chooser_set_filter(chooser, job->filter);
    g_object_unref(job->filter);
    job->filter = nullptr;
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// WebKit's request names only the MIME types of `accept`, never its extensions: an
// `accept=".md"` input would list every file, and with `multiple` pass for the folder input.
// A script in a world of its own (the page's scripts cannot reach it) notes the file input
// that was last clicked; the handler takes that note when the request arrives.
constexpr const char* kInputWorld = "tovalmere-file-inputs";
constexpr const char* kInputScript = R"JS((() => {
  let last = null;
  addEventListener('click', (e) => {
    const t = e.target;
    if (t instanceof HTMLInputElement && t.type === 'file')
      last = { accept: t.accept, multiple: t.multiple, name: t.getAttribute('data-filter-name') || '', at: Date.now() };
  }, true);
  globalThis.takeFileInput = () => {
    const r = last;
    last = null;
    return r && Date.now() - r.at < 5000 ? JSON.stringify(r) : null;
  };
})();)JS";

struct ClickedInput {
  std::vector<std::string> extensions;  // ".md", as written in `accept`
  bool multiple = false;
  std::string accept;       // as written
  std::string filter_name;  // what the chooser's filter is called ("Images"), or empty
};

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::optional<ClickedInput> parse_clicked_input(const char* text) {
  if (!text) return std::nullopt;
  base::json doc = base::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("accept") || !doc["accept"].is_string()) return std::nullopt;
  ClickedInput input;
  input.multiple = doc.contains("multiple") && doc["multiple"].is_boolean() && doc["multiple"].get<bool>();
  const std::string accept = doc["accept"].get<std::string>();
  input.accept = trimmed(accept);
  if (doc.contains("name") && doc["name"].is_string()) input.filter_name = trimmed(doc["name"].get<std::string>());
  for (std::size_t start = 0; start <= accept.size();) {
    std::size_t comma = std::min(accept.find(',', start), accept.size());
    std::string token = trimmed(std::string_view(accept).substr(start, comma - start));
    if (token.size() > 1 && token.front() == '.') input.extensions.push_back(token);
    start = comma + 1;
  }
  return input;
}

// "*.[mM][dD]" for ".md": `accept` compares extensions ignoring ASCII case, GTK's patterns do
// not. An extension holding pattern characters matches nothing rather than too much.
std::optional<std::string> extension_pattern(const std::string& extension) {
  std::string out = "*";
  for (char c : extension) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') return std::nullopt;
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u) && u < 128) out += std::string("[") + char(std::tolower(u)) + char(std::toupper(u)) + "]";
    else out += c;
  }
  return out;
}

void show_file_chooser(WebKitFileChooserRequest* request, const std::optional<ClickedInput>& clicked) {
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  // A note from another input than this request's is not used.
  const bool use_clicked = clicked && clicked->multiple == multiple;
  const bool names_types = (types && types[0]) || (use_clicked && !clicked->extensions.empty());
  auto job = std::make_unique<DialogJob>();
  job->done = [request](std::vector<std::string> chosen) {
    if (chosen.empty()) {
      webkit_file_chooser_request_cancel(request);
    } else {
      std::vector<const gchar*> files;
      for (const auto& f : chosen) files.push_back(f.c_str());
      files.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, files.data());  // WebKit expands a folder
    }
    g_object_unref(request);
  };
  if (multiple && !names_types) {
    // The folder input: no other input of the page leaves its types unnamed.
    job->title = kImportTitle;
    job->action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  } else {
    job->title = multiple ? "Choose files" : "Choose a file";
    job->action = GTK_FILE_CHOOSER_ACTION_OPEN;
    job->multiple = multiple;
    GtkFileFilter* filter = nullptr;
    if (GtkFileFilter* mime = webkit_file_chooser_request_get_mime_types_filter(request))
      filter = GTK_FILE_FILTER(g_object_ref(mime));
    if (use_clicked) {
      for (const std::string& extension : clicked->extensions) {
        if (!filter) filter = GTK_FILE_FILTER(g_object_ref_sink(gtk_file_filter_new()));
        if (auto pattern = extension_pattern(extension)) gtk_file_filter_add_pattern(filter, pattern->c_str());
      }
    }
    // GTK calls a filter without a name "Untitled filter".
    if (filter) {
      std::string name = use_clicked ? clicked->filter_name : std::string();
      if (name.empty() && use_clicked) name = clicked->accept;
      if (name.empty() && types && types[0]) name = types[0];
      gtk_file_filter_set_name(filter, name.c_str());
    }
    job->filter = filter;
  }
  show_dialog(std::move(job));
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  g_object_ref(request);
  webkit_web_view_evaluate_javascript(
      view, "takeFileInput()", -1, kInputWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* request = static_cast<WebKitFileChooserRequest*>(data);
        std::optional<ClickedInput> clicked;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            clicked = parse_clicked_input(text);
            g_free(text);
          }
          g_object_unref(value);
        }
        show_file_chooser(request, clicked);
      },
      request);
  return TRUE;
}

}  // namespace

void connect_file_chooser(WebKitWebView* view) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kInputScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kInputWorld,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

namespace {

// On the main thread the wait would stop the very loop that shows the dialog.
std::optional<std::string> show_and_wait(std::unique_ptr<DialogJob> job) {
  if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  job->done = [answer](std::vector<std::string> chosen) {
    if (chosen.empty()) answer->set_value(std::nullopt);
    else answer->set_value(std::move(chosen.front()));
  };
  g_idle_add([](gpointer data) -> gboolean {
    show_dialog(std::unique_ptr<DialogJob>(static_cast<DialogJob*>(data)));
    return G_SOURCE_REMOVE;
  }, job.release());
  return future.get();
}

}  // namespace

std::optional<std::string> pick_folder_and_wait(std::string_view title) {
  auto job = std::make_unique<DialogJob>();
  job->title = title;
  job->action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  return show_and_wait(std::move(job));
}

std::optional<std::string> save_file_and_wait(std::string_view title, std::string_view default_name) {
  auto job = std::make_unique<DialogJob>();
  job->title = title;
  job->action = GTK_FILE_CHOOSER_ACTION_SAVE;
  job->current_name = default_name;
  return show_and_wait(std::move(job));
}

}  // namespace shell
