// The desktop shell: one GTK window with a WebKitGTK view showing the app's page from the
// custom scheme tovalmere://localhost/, and the page bridge (commands in, events out).
//
// run() owns the main thread while the window is open. Everything the shell needs from the
// core arrives through Config: the assets, the command entry, the bridge's page script and
// the set-up step. emit_to_page() may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace shell {

// One answer of the custom scheme.
struct Served {
  std::string bytes;
  std::string content_type;
};

// Request path ("/index.html", query removed) -> the asset, or nullopt for not-found.
using AssetSource = std::function<std::optional<Served>(std::string_view path)>;

// Called once per command reply, from any thread: ok = JSON text, else the failure text.
using ReplyFn = std::function<void(bool ok, std::string text)>;

// Handles one command from the page; must call `reply` exactly once, now or later.
using CommandEntry = std::function<void(std::string_view name, std::string_view args_json, ReplyFn reply)>;

struct WindowConfig {
  std::string label;   // "main"
  std::string title;
  int width = 0;       // the size the window has when not maximised
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;
  bool resizable = true;
  bool decorated = true;
  bool focus = true;
  bool always_on_top = false;
};

struct Config {
  std::string program_name;          // WM_CLASS and prgname, e.g. "tovalmere"
  std::string application_name;      // e.g. "Tovalmere Notes"
  WindowConfig window;
  std::string start_path;            // path of the page under tovalmere://localhost, e.g. "/index.html"
  std::filesystem::path data_dir;    // persistent browser profile (local storage)
  std::filesystem::path cache_dir;
  std::span<const std::uint8_t> icon_png;  // window icon, may be empty
  AssetSource assets;
  CommandEntry commands;
  std::string bridge_shim;           // the page-side bridge: a JS function expression (transport, token)
  std::string bridge_token;          // the per-run secret only the app's top frame receives
  // Plug-in components (hot key, updates), started in registration order on the main thread
  // once GTK is up and before the window exists.
  std::vector<std::function<void()>> components;
  std::function<void()> setup;       // once, on the main thread, after the window exists
  // Opens an address the user clicked in the system browser; empty = open_in_system_browser.
  std::function<base::Status(std::string_view uri)> open_external;
  bool console_to_stderr = false;    // page console messages on standard error
  // The file:// addresses of a drag from another program over the view (the page itself
  // sees only the addresses), main thread; empty = not told.
  std::function<void(const std::vector<std::string>& uris)> files_dragged;
};

// Initialises GTK, creates the window and runs the main loop until the window is closed.
// Fails (before any window exists) when there is no display or no random source.
base::Status run(const Config& config);

// Queues a core event for the page: calls its dispatch(name, payload_json) on the main
// thread. Dropped when no window shows the app's page.
void emit_to_page(std::string name, std::string payload_json);

// Shows the window "main", leaves the minimised state and gives it the focus, with the
// time of the event that asked for it. Main thread.
void present_main_window(std::uint32_t event_time);

// Runs the page's flushPendingSave() on the main thread and waits for it, at most `limit`.
// Not on the main thread.
void flush_page_and_wait(std::chrono::milliseconds limit);

// Hot keys through keybinder (X11 only). Main thread, after GTK is up.
bool hotkeys_supported();           // keybinder_supported(): false on other displays
void start_hotkeys();               // keybinder_init(); only when supported
bool bind_hotkey(const std::string& accelerator);   // a press presents the window "main"
void unbind_hotkey(const std::string& accelerator);

// Shows the native folder picker titled `title` on the main thread and waits for the answer:
// the chosen folder's path, or nullopt for any answer but accept. Called from a worker
// thread; on the main thread itself it answers nullopt at once.
std::optional<std::string> pick_folder_and_wait(std::string_view title);

// The same for the native save dialog: `default_name` proposed, overwrite confirmation on.
std::optional<std::string> save_file_and_wait(std::string_view title, std::string_view default_name);

// The default external opener: the desktop's handler for the address.
base::Status open_in_system_browser(std::string_view uri);

}  // namespace shell
