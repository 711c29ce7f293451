// The program's entry: the --mcp server runs here; the window mode is the module the
// executable carries (window_module.h), loaded only when it starts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "app/mode.h"
#include "app/window_module.h"

// The window module's bytes (window_module_blob.S).
extern "C" const std::uint8_t tv_window_module[];
extern "C" const std::size_t tv_window_module_size;

namespace app {

int program_main(int argc, char** argv) {
  std::span<const char* const> args(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
  if (wants_mcp_mode(args)) return run_mcp_mode(argc, argv);
  run_app(argc, argv);
}

void run_app(int argc, char** argv) {
  run_window_module({tv_window_module, tv_window_module_size}, argc, argv, [] {
    // The copy runs the window; the executable's own pages of it, read once, can go.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(tv_window_module) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(tv_window_module) + tv_window_module_size) & ~(page - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
  });
}

}  // namespace app

int main(int argc, char** argv) { return app::program_main(argc, argv); }
