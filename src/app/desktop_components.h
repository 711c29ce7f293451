// The window mode's two plug-in components: the system-wide hot key (keybinder) and the
// update component's restart (flush the page, start the new program, exit).
#pragma once

#include "shell/shell.h"

namespace app {

void add_hotkey_component(shell::Config& config);
void add_update_component(shell::Config& config);

}  // namespace app
