#include "app/mode.h"

namespace app {

bool wants_mcp_mode(std::span<const char* const> argv) {
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (argv[i] && std::string_view(argv[i]) == "--mcp") return true;
  return false;
}

int program_main(int argc, char** argv) {
  std::span<const char* const> args(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
  if (wants_mcp_mode(args)) return run_mcp_mode(argc, argv);
  run_app(argc, argv);
}

}  // namespace app
