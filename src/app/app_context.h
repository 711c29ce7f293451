// The application context: the program's identity, the configuration of its one window
// "main" and of the page, and where the browser view keeps its profile. Built once at
// start-up on the context thread; read-only afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

namespace app {

struct AppContext {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  std::string_view author;
  std::string_view package_name;
  shell::WindowConfig main_window;
  std::string_view start_page;            // "/index.html" in the asset table
  std::filesystem::path webview_data_dir; // ${XDG_DATA_HOME:-$HOME/.local/share}/tovalmere/webview
  std::filesystem::path webview_cache_dir;// ${XDG_CACHE_HOME:-$HOME/.cache}/tovalmere/webview
};

// Fails only when neither the XDG folder variables nor a home folder can be found.
base::Result<AppContext> build_app_context();

// The page-side bridge script (a JS function expression), carried in the executable.
std::string_view bridge_shim_source();

// The window icon (128 × 128 PNG), carried in the executable.
std::span<const std::uint8_t> window_icon_png();

}  // namespace app
