/*
 * Scans the arguments from index 1, skipping null entries, for "--mcp".
 */
#include "app/mode.h"

namespace app {

bool wants_mcp_mode(std::span<const char* const> argv) {
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (argv[i] && std::string_view(argv[i]) == "--mcp") return true;
  return false;
}

}  // namespace app
