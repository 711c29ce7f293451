// The window mode: start-up around the shell, and the set-up step.
#pragma once

#include <functional>

#include "base/result.h"
#include "shell/shell.h"

namespace app {

// What a test binary may put in place of the released wiring. Empty members keep the
// program's own: the asset table and the system browser.
struct WindowOverrides {
  shell::AssetSource assets;
  std::function<base::Status(std::string_view uri)> open_external;
  bool console_to_stderr = false;
};

// The window mode with overrides (the program's module runs it with none); never returns
// (the process ends with _exit after the loop).
[[noreturn]] void run_window_mode(int argc, char** argv, const WindowOverrides& overrides);

// The set-up step: runs once on the main thread after the window "main" exists.
void app_setup();

// Starts a detached background thread with the default stack; when the system cannot
// start one, ends the process with "failed to spawn thread: {error}".
void spawn_background_thread(std::function<void()> body);

}  // namespace app
