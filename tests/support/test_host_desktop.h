// The test host's side of the desktop commands: a stand-in for the system's hot keys, the
// update settings from the command line, and a restart that is only reported.
//
//   test_hotkeys_in_force {} -> the accelerators the stand-in holds now, e.g. ["<Ctrl><Alt>k"]
#pragma once

#include "app/command_table.h"
#include "test_host_options.h"

namespace test_host {

// Before the first command: installs the stand-in registrar and the update settings, then
// registers the saved hot key as the window's set-up step would.
void set_up_desktop(const Settings& settings);

app::CommandResult hotkeys_in_force(app::Args&);

}  // namespace test_host
