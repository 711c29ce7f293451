// The --mcp mode entry: hands the process to the MCP server.
#include "app/mode.h"
#include "mcp/server.h"

namespace app {

int run_mcp_mode(int argc, char** argv) { return mcp::run_server(argc, argv); }

}  // namespace app
