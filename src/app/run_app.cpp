// Window-mode start-up: configure the shell, build the application context on its own
// thread with a large stack, run the event loop, end the process.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "crypto/random.h"
#include "app/app_context.h"
#include "app/assets.h"
#include "app/command_table.h"
#include "app/desktop_components.h"
#include "app/hotkey.h"
#include "app/events.h"
#include "app/folder_picker.h"
#include "app/save_dialog.h"
#include "app/window_mode.h"
#include "sync_app/account_support.h"
#include "sync_app/run.h"
#include "sync_app/status.h"
#include "vault/launch_file.h"
#include "vault/dropped_files.h"

namespace app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void die(std::string_view text, std::string_view error, int status) {
  std::string line(text);
  line.append(": ").append(error).append("\n");
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  _exit(status);
}

// The hot-key component (its press handler presents the window "main"), then the update
// component.
void register_hotkey_component(shell::Config& config) { add_hotkey_component(config); }
void register_update_component(shell::Config& config) { add_update_component(config); }

void install_command_table(shell::Config& config) {
  config.commands = [](std::string_view name, std::string_view args, shell::ReplyFn reply) {
    invoke_handler_entry(name, args, [reply = std::move(reply)](Reply r) { reply(r.ok, std::move(r.text)); });
  };
}

std::optional<shell::Served> serve_from_asset_table(std::string_view path) {
  std::optional<ServedAsset> asset = serve_asset(path);
  if (!asset) return std::nullopt;
  return shell::Served{std::move(asset->bytes), std::string(asset->content_type)};
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context_on_large_stack() {
  struct Job {
    std::optional<base::Result<AppContext>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(&thread, &attr, [](void* p) -> void* {
      static_cast<Job*>(p)->result.emplace(build_app_context());
      return nullptr;
    }, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die("unable to create thread with 8MiB stack", std::strerror(rc), 1);
  pthread_join(thread, nullptr);
  if (!*job.result)
    die("the generated application context failed during its creation", job.result->error(), 101);
  return std::move(**job.result);
}

}  // namespace

void spawn_background_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    die("failed to spawn thread", e.what(), 1);
  }
}

void app_setup() {
  // A saved hot key that cannot be registered (taken, not X11) leaves none; start-up goes on.
  hotkey::register_saved_hotkey();
  spawn_background_thread([] { sync_app::auto_sync_loop(); });
}

void run_window_mode(int argc, char** argv, const WindowOverrides& overrides) {
  vault::detect_launch_file(argc, argv);
  shell::Config config;
  register_hotkey_component(config);
  register_update_component(config);
  install_command_table(config);
  config.setup = app_setup;

  const AppContext context = build_context_on_large_stack();

  config.program_name = std::string(context.package_name);
  config.application_name = std::string(context.product_name);
  config.window = context.main_window;
  config.start_path = std::string(context.start_page);
  config.data_dir = context.webview_data_dir;
  config.cache_dir = context.webview_cache_dir;
  config.icon_png = window_icon_png();
  config.bridge_shim = std::string(bridge_shim_source());
  auto token = crypto::random_hex(16);
  if (!token) die("error while running Tovalmere Notes", token.error(), 1);
  config.bridge_token = std::move(*token);
  config.assets = overrides.assets ? overrides.assets : serve_from_asset_table;
  config.open_external = overrides.open_external;
  config.console_to_stderr = overrides.console_to_stderr;
  config.files_dragged = vault::allow_dropped_uris;

  set_event_sink([](std::string_view name, const base::json& payload) {
    shell::emit_to_page(std::string(name), base::dump_json(payload));
  });
  sync_app::set_sync_status_sink([] { emit_event("sync-status", nullptr); });
  // Account commands: the one-shot run after each sign-in, and the system opener.
  sync_app::set_run_starter([] { spawn_background_thread(sync_app::run_sync_once); });
  sync_app::set_opener([](std::string_view uri) { return shell::open_in_system_browser(uri); });

  set_folder_picker([](std::string_view title) { return shell::pick_folder_and_wait(title); });
  set_save_dialog([](std::string_view title, std::string_view name) { return shell::save_file_and_wait(title, name); });

  base::Status ran = shell::run(config);
  if (!ran) die("error while running Tovalmere Notes", ran.error(), 1);
  // Background threads may still run: end here so no static destructor races them.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace app
