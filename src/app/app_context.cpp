/*
 * Builds the program's fixed identity and window settings, and works out where the browser profile
 * lives. Only the two profile folders depend on the environment. Each is resolved by xdg_folder,
 * and TRY passes a failure on to the caller, so a context is returned complete or not at all.
 */
#include "app/app_context.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace app {
namespace {

// An XDG base folder: the variable when it holds an absolute path, else HOME joined with
// the fallback (the passwd entry when HOME is unset).
base::Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative or empty value counts as unset.
  if (value && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    // A relative HOME also leads here. The pointer refers to getpwuid's static storage, so it is
    // copied into a path before anything else can overwrite it.
    home = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : nullptr;
  }
  if (!home) return base::fail(std::string("no home folder to place the browser profile in (") + variable + " and HOME are unset)");
  return std::filesystem::path(home) / fallback;
}

}  // namespace

base::Result<AppContext> build_app_context() {
  AppContext c;
  c.product_name = "Tovalmere Notes";
  c.version = "0.1.0";
  c.identifier = "com.tovalmere.app";
  c.description = "Tovalmere Notes — a connected knowledge base for writers, researchers, and worldbuilders";
  c.author = "you";
  c.package_name = "tovalmere";
  c.main_window = shell::WindowConfig{
      .label = "main",
      .title = "Tovalmere Notes",
      .width = 1400,
      .height = 900,
      .min_width = 900,
      .min_height = 600,
      .maximized = true,
      .resizable = true,
      .decorated = true,
      .focus = true,
      .always_on_top = false,
  };
  c.start_page = "/index.html";
  c.webview_data_dir = TRY(xdg_folder("XDG_DATA_HOME", ".local/share")) / "tovalmere" / "webview";
  c.webview_cache_dir = TRY(xdg_folder("XDG_CACHE_HOME", ".cache")) / "tovalmere" / "webview";
  return c;
}

}  // namespace app
