// A stand-in window module for the loader's tests: its entry prints what it was given and
// ends the process with status 42. Built a second time with the entry under another name.
#include <unistd.h>

#include <cstdio>

#ifndef TV_FIXTURE_ENTRY
#define TV_FIXTURE_ENTRY tovalmere_window_main
#endif

extern "C" [[gnu::visibility("default"), noreturn]] void TV_FIXTURE_ENTRY(int argc, char** argv) {
  std::fprintf(stderr, "fixture module: %d arguments, last %s\n", argc, argc > 0 ? argv[argc - 1] : "(none)");
  std::fflush(stderr);
  _exit(42);
}
