// The two modes' entries until their own code lands.
#include <cstdio>
#include <cstdlib>

#include "app/mode.h"

namespace app {

void run_app(int, char**) {
  std::fputs("error while running Tovalmere Notes: the window is not built yet\n", stderr);
  std::exit(1);
}

}  // namespace app
