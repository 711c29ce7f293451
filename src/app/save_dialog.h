// The native save dialog behind `save_file_dialog`.
//
// Installed at start-up like the folder picker: the window shows GTK's dialog, the test host
// answers from its options. A dialog is called from a task worker and may block until the
// user answers; it returns the chosen file's path bytes, or nullopt when the user cancels.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app {

using SaveDialog = std::function<std::optional<std::string>(std::string_view title, std::string_view default_name)>;

// Replaces the dialog; with none installed every save is a cancel.
void set_save_dialog(SaveDialog dialog);

std::optional<std::string> ask_save_path(std::string_view title, std::string_view default_name);

// The save dialog's title.
inline constexpr std::string_view kSaveHtmlTitle = "Save HTML page";

// Asks for a file and writes `contents` there atomically. The chosen path, or nullopt when
// the user cancelled; the error is the system's text (or the non-UTF-8 path message), and on
// any error nothing is written.
base::Result<std::optional<std::string>> save_file_dialog(std::string_view default_name, std::string_view contents);

}  // namespace app
