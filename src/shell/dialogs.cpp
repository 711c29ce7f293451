// Native dialogs: GtkFileChooserNative, shown on the main thread. A task that needs an
// answer waits for it on its own thread; the page's file inputs are answered in the signal.
#include "shell/dialogs.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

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
  gtk_file_chooser_set_select_multiple(chooser, job->multiple);
  if (job->filter) {
    gtk_file_chooser_add_filter(chooser, job->filter);
    gtk_file_chooser_set_filter(chooser, job->filter);
    g_object_unref(job->filter);
    job->filter = nullptr;
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  g_object_ref(request);
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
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
  if (multiple && (!types || !types[0])) {
    // The folder input: no other input of the page leaves its types unnamed.
    job->title = kImportTitle;
    job->action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  } else {
    job->title = multiple ? "Choose files" : "Choose a file";
    job->action = GTK_FILE_CHOOSER_ACTION_OPEN;
    job->multiple = multiple;
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
      job->filter = GTK_FILE_FILTER(g_object_ref(filter));
  }
  show_dialog(std::move(job));
  return TRUE;
}

}  // namespace

void connect_file_chooser(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

std::optional<std::string> pick_folder_and_wait(std::string_view title) {
  // On the main thread the wait below would stop the very loop that shows the dialog.
  if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  auto* job = new DialogJob{std::string(title), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, nullptr,
                            [answer](std::vector<std::string> chosen) {
                              if (chosen.empty()) answer->set_value(std::nullopt);
                              else answer->set_value(std::move(chosen.front()));
                            }};
  g_idle_add([](gpointer data) -> gboolean {
    show_dialog(std::unique_ptr<DialogJob>(static_cast<DialogJob*>(data)));
    return G_SOURCE_REMOVE;
  }, job);
  return future.get();
}

}  // namespace shell
