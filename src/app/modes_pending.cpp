// The MCP mode's entry until its own code lands.
#include <cstdio>

#include "app/mode.h"

namespace app {

int run_mcp_mode(int, char**) {
  std::fputs("tovalmere: the MCP server is not built yet\n", stderr);
  return 1;
}

}  // namespace app
