// The MCP tools: their descriptors and one call. Every tool walks and reads the vault anew;
// nothing is kept between calls. Single-threaded use; no global state.
#pragma once

#include <string>

#include "base/json.h"

namespace mcp {

// The server record, made once at start.
struct McpServer {
  std::string root;  // canonical vault folder
  bool allow_write = false;
};

// The `tools` list of tools/list: four read tools, plus the two write tools when allowed.
base::ordered_json tool_descriptors(const McpServer& server);

// The result of tools/call for its params: {content: [{type: "text", text}], isError?}.
base::ordered_json call_tool(const McpServer& server, const base::json& params);

// Current UTC time as "YYYY-MM-DDTHH:MM:SS.000Z".
std::string utc_timestamp_now();

}  // namespace mcp
