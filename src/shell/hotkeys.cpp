// keybinder-3.0 behind the shell's hot-key calls. keybinder is never called on a display
// that is not X11: it would fail or crash there.
#include <gtk/gtk.h>
#include <keybinder.h>

#include "shell/shell.h"

namespace shell {
namespace {

void on_hotkey(const char*, void*) { present_main_window(keybinder_get_current_event_time()); }

}  // namespace

bool hotkeys_supported() { return keybinder_supported(); }

void start_hotkeys() {
  if (keybinder_supported()) keybinder_init();
}

bool bind_hotkey(const std::string& accelerator) {
  if (!keybinder_supported()) return false;
  return keybinder_bind(accelerator.c_str(), on_hotkey, nullptr);
}

void unbind_hotkey(const std::string& accelerator) {
  if (keybinder_supported()) keybinder_unbind(accelerator.c_str(), on_hotkey);
}

}  // namespace shell
