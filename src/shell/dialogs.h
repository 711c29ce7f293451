// The shell's native dialogs (internal to the shell): the folder picker and the page's file
// chooser. Everything here runs on the GTK main thread but pick_folder_and_wait().
#pragma once

#include <webkit2/webkit2.h>

namespace shell {

// The main window, parent of the dialogs; nullptr before it exists or after it closed.
GtkWindow* dialog_parent();

// Answers the page's file inputs (the view's "run-file-chooser" signal).
void connect_file_chooser(WebKitWebView* view);

}  // namespace shell
