// Process entry: chooses between the window mode and the --mcp server mode.
#pragma once

#include <span>
#include <string_view>

namespace app {

// True when any argument after the program path is exactly "--mcp" (case-sensitive).
bool wants_mcp_mode(std::span<const char* const> argv);

// The process entry; returns the exit status (the window mode never returns).
int program_main(int argc, char** argv);

// The two modes. The window mode (the module of window_module.h, which the executable
// carries) never returns; the MCP mode returns its exit status.
[[noreturn]] void run_app(int argc, char** argv);
int run_mcp_mode(int argc, char** argv);

}  // namespace app
