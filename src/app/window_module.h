// The window mode as a module: its code and the libraries it needs (GTK, WebKitGTK, libsoup,
// libcurl, libsecret, ...) live in a shared object that the executable carries inside itself,
// so the --mcp mode never maps or relocates them. The module travels in the one program
// file, so an update that replaces that file replaces the window mode with it.
//
// At window start the module's bytes are copied into a sealed in-memory file and opened
// from there; the module exports one entry, kWindowEntry, with the signature WindowEntry.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace app {

inline constexpr const char* kWindowEntry = "tovalmere_window_main";
using WindowEntry = void (*)(int argc, char** argv);

// An anonymous in-memory file (close-on-exec) holding `bytes`, sealed against every later
// change of size or contents; the value is its descriptor, owned by the caller.
base::Result<int> sealed_memory_file(std::string_view name, std::span<const std::uint8_t> bytes);

// Opens the module held in `module` and returns its entry. The module stays loaded.
base::Result<WindowEntry> load_window_module(std::span<const std::uint8_t> module);

// The window mode of the program: loads the module, calls `loaded` (the caller's bytes are
// no longer needed then), and runs its entry, which never returns. A module that cannot be
// loaded ends the process with status 1 and
// "error while running Tovalmere Notes: cannot load the window module: {reason}".
[[noreturn]] void run_window_module(std::span<const std::uint8_t> module, int argc, char** argv,
                                    const std::function<void()>& loaded = {});

}  // namespace app
