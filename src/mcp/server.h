// The --mcp mode: serves one vault's notes over line-delimited JSON-RPC 2.0 on standard
// input and output. Runs on the calling thread until standard input ends.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp/tools.h"

namespace mcp {

struct Options {
  std::optional<std::string> vault;
  bool allow_write = false;
};

// Reads --vault PATH, --vault=PATH and --allow-write from the arguments after the program path.
Options parse_options(std::span<const char* const> argv);

// The reply line (without its "\n") for one input line, or nothing when none is due.
std::optional<std::string> handle_line(const McpServer& server, std::string_view line);

// Start-up and the message loop; returns the exit status (1 after a failed start, else 0).
int run_server(int argc, char** argv);

}  // namespace mcp
