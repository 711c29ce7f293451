/*
 * Connects the hot-key and update code to the shell: the first gets a registrar that passes
 * accelerator texts on, the second a restart function that starts the new program and ends this
 * process.
 */
#include "app/desktop_components.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/hotkey.h"
#include "app/updater.h"

extern char** environ;

namespace app {
namespace {

// The close path's limit: a page that never settles its flush does not hold the restart.
constexpr auto kFlushLimit = std::chrono::seconds(3);

class KeybinderRegistrar final : public hotkey::Registrar {
 public:
  bool available() const override { return shell::hotkeys_supported(); }
  bool bind(const hotkey::Combination& c) override { return shell::bind_hotkey(c.accelerator()); }
  void unbind(const hotkey::Combination& c) override { shell::unbind_hotkey(c.accelerator()); }
};

base::Status restart_window_mode(const std::filesystem::path& program) {
  shell::flush_page_and_wait(kFlushLimit);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno. On failure this process goes on
  // running and the caller gets the text.
  int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return base::fail(std::strerror(rc));
  // _exit skips the stdio flush of a normal exit, so both streams are flushed by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace

void add_hotkey_component(shell::Config& config) {
  config.components.push_back([] {
    shell::start_hotkeys();
    hotkey::set_registrar(std::make_unique<KeybinderRegistrar>());
  });
}

void add_update_component(shell::Config&) { update::set_restarter(restart_window_mode); }

}  // namespace app
