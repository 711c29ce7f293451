// The window module's one exported function (see window_module.h).
#include <type_traits>

#include "app/window_mode.h"
#include "app/window_module.h"

extern "C" [[gnu::visibility("default"), noreturn]] void tovalmere_window_main(int argc, char** argv) {
  app::run_window_mode(argc, argv, {});
}

static_assert(std::is_same_v<decltype(&tovalmere_window_main), app::WindowEntry>);
